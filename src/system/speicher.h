#pragma once
// Memory for large raw bodies: address space that takes memory only where it is
// written, and sealed shared-memory files that the kernel fills from a file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "system/datei.h"

namespace sys {

// `groesse` bytes of address space, reserved without touching it: a page takes
// memory when it is first written. Given back with the object.
class Adressraum {
public:
    static gemeinsam::Ergebnis<std::unique_ptr<Adressraum>> reservieren(std::size_t groesse);
    ~Adressraum();
    Adressraum(Adressraum const&) = delete;
    Adressraum& operator=(Adressraum const&) = delete;
    char* daten() const { return daten_; }
    std::size_t groesse() const { return groesse_; }

private:
    Adressraum(char* d, std::size_t g) : daten_(d), groesse_(g) {}
    char* daten_;
    std::size_t groesse_;
};

// A sealed shared-memory file and its bytes, mapped read-only; both given
// back with the object.
class Abbild {
public:
    Abbild(Handle datei, void* karte, std::size_t laenge) : datei_(std::move(datei)), karte_(karte), laenge_(laenge) {}
    ~Abbild();
    Abbild(Abbild const&) = delete;
    Abbild& operator=(Abbild const&) = delete;
    // Open as long as this lives.
    int fd() const { return datei_.fd(); }
    std::string_view bytes() const { return {static_cast<char const*>(karte_), laenge_}; }

private:
    Handle datei_;
    void* karte_;
    std::size_t laenge_;
};

// The whole content of an open file (read from its start), moved by the
// kernel into a sealed shared-memory file; nothing of it passes through this
// process's heap. A file longer than `hoechstens` bytes fails with EFBIG,
// judged from the handle before any byte moves and again while they move. A
// file that changed while it was copied (its length, size, change or status
// time differ from the open's) fails with EAGAIN: the bytes may mix two
// versions.
gemeinsam::Ergebnis<std::unique_ptr<Abbild const>> in_speicherdatei(Handle const& datei, std::uint64_t hoechstens);

}  // namespace sys
