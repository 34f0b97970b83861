#pragma once
// Files that hold large request bodies while they arrive: on the disk, never
// named, gone with their last descriptor.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "system/datei.h"

namespace sys {

class Zwischendatei {
public:
    // A new empty file in `ordner` (created 0700 where missing, its parents as
    // usual) that no name ever points to: O_TMPFILE, else a unique name removed
    // at once.
    static gemeinsam::Ergebnis<std::unique_ptr<Zwischendatei>> anlegen(Pfad const& ordner);
    // A body another process handed over in shared memory: taken only when it
    // is sealed against writes, growth and shrinking, so its bytes and size
    // stay what they are while they are copied or mapped. Gives the size too.
    struct Versiegelt;
    static gemeinsam::Ergebnis<Versiegelt> uebernehmen(Handle datei);
    ~Zwischendatei();
    Zwischendatei(Zwischendatei const&) = delete;
    Zwischendatei& operator=(Zwischendatei const&) = delete;

    int fd() const { return datei_.fd(); }
    // `bytes` at offset `wo`, written through the descriptor: no mapping, so the
    // pages never count as this process's memory.
    gemeinsam::Status schreiben(std::uint64_t wo, std::string_view bytes) const;
    // The first `laenge` bytes, mapped read-only the first time they are asked
    // for (from any thread); empty when they cannot be mapped.
    std::string_view abbilden(std::uint64_t laenge) const;

private:
    explicit Zwischendatei(Handle h) : datei_(std::move(h)) {}
    Handle datei_;
    mutable std::once_flag einmal_;
    mutable void* karte_ = nullptr;
    mutable std::size_t laenge_ = 0;
};

struct Zwischendatei::Versiegelt {
    std::unique_ptr<Zwischendatei> datei;
    std::uint64_t groesse = 0;
};

}  // namespace sys
