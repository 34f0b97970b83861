#pragma once
// An open descriptor and the plain byte moves on it. Needs nothing of the host
// beyond the result type, so the web-process extension builds it in as well.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "gemeinsam/ergebnis.h"

namespace sys {

// The one owner of a descriptor: closed with the handle, moved but never copied.
class Handle {
public:
    Handle() = default;
    explicit Handle(int fd) : fd_(fd) {}
    ~Handle();
    Handle(Handle&& h) noexcept : fd_(h.abgeben()) {}
    Handle& operator=(Handle&& h) noexcept;
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor to someone who closes it himself.
    int abgeben() { return std::exchange(fd_, -1); }
    // Closes now; a failed close is told (an interrupted one is not: the
    // descriptor is gone either way).
    gemeinsam::Status schliessen();

private:
    int fd_ = -1;
};

// Bytes read into `puffer`, 0 at the end; retries interrupted reads.
gemeinsam::Ergebnis<std::size_t> lesen(Handle const& h, char* puffer, std::size_t laenge);
// From offset `ab` until `laenge` bytes are there or the file ends: fewer only at its end.
gemeinsam::Ergebnis<std::size_t> lesen_ab(Handle const& h, char* puffer, std::size_t laenge, std::uint64_t ab);
// All of `bytes`, at the file offset.
gemeinsam::Status alles_schreiben(Handle const& h, std::string_view bytes);
// All of `bytes` from offset `ab`, the file offset untouched.
gemeinsam::Status alles_schreiben_ab(Handle const& h, std::string_view bytes, std::uint64_t ab);
// The file's data (a folder's entries) on the disk.
gemeinsam::Status synchronisieren(Handle const& h);

}  // namespace sys
