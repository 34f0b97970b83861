/*
 * Owns a file descriptor, closing it when the owner is destroyed or assigned another, and wraps
 * read, write and fsync on it. Reads and writes repeat a call interrupted by a signal (EINTR); the
 * write helpers loop until every byte is out. The positional variants use pread and pwrite and so
 * never move the file offset.
 */
#include "system/handle.h"

#include <unistd.h>

#include <cerrno>

namespace sys {

Handle::~Handle() {
    if (fd_ >= 0) ::close(fd_);
}

Handle& Handle::operator=(Handle&& h) noexcept {
    // Without the self check, closing fd_ first would make abgeben hand back the descriptor just
    // closed.
    if (this != &h) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = h.abgeben();
    }
    return *this;
}

gemeinsam::Status Handle::schliessen() {
    int fd = abgeben();
    // The handle has already given up the descriptor, so it is never closed twice; EINTR from
    // close still counts as success.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return gemeinsam::os_fehlschlag(errno);
    return gemeinsam::erfolg();
}

gemeinsam::Ergebnis<std::size_t> lesen(Handle const& h, char* puffer, std::size_t laenge) {
    for (;;) {
        ssize_t n = ::read(h.fd(), puffer, laenge);
        // One read only: the count can be below laenge, and 0 means end of file.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return gemeinsam::os_fehlschlag(errno);
    }
}

gemeinsam::Ergebnis<std::size_t> lesen_ab(Handle const& h, char* puffer, std::size_t laenge, std::uint64_t ab) {
    std::size_t gelesen = 0;
    while (gelesen < laenge) {
        ssize_t n = ::pread(h.fd(), puffer + gelesen, laenge - gelesen, off_t(ab + gelesen));
        if (n < 0) {
            if (errno == EINTR) continue;
            return gemeinsam::os_fehlschlag(errno);
        }
        // End of file ends the loop early: asking for 10 bytes at offset 95 of a 100-byte file
        // returns 5.
        if (n == 0) break;
        gelesen += std::size_t(n);
    }
    return gelesen;
}

namespace {
// The one loop that writes until all is written; `ab` < 0 writes at the file offset.
gemeinsam::Status schreiben(int fd, std::string_view bytes, off_t ab) {
    while (!bytes.empty()) {
        ssize_t n = ab < 0 ? ::write(fd, bytes.data(), bytes.size()) : ::pwrite(fd, bytes.data(), bytes.size(), ab);
        if (n < 0) {
            if (errno == EINTR) continue;
            return gemeinsam::os_fehlschlag(errno);
        }
        bytes.remove_prefix(std::size_t(n));
        // pwrite leaves the file offset alone, so ab moves by hand: 100 bytes at 0 with a first
        // write of 60 go on at 60 with 40 left.
        if (ab >= 0) ab += n;
    }
    return gemeinsam::erfolg();
}
}  // namespace

gemeinsam::Status alles_schreiben(Handle const& h, std::string_view bytes) { return schreiben(h.fd(), bytes, -1); }

gemeinsam::Status alles_schreiben_ab(Handle const& h, std::string_view bytes, std::uint64_t ab) {
    return schreiben(h.fd(), bytes, off_t(ab));
}

gemeinsam::Status synchronisieren(Handle const& h) {
    if (::fsync(h.fd()) != 0) return gemeinsam::os_fehlschlag(errno);
    return gemeinsam::erfolg();
}

}  // namespace sys
