#pragma once
// The one owner of a directory stream, beside the descriptor's handle.
#include <dirent.h>

#include <utility>

#include "gemeinsam/ergebnis.h"
#include "system/handle.h"

namespace sys {

// A folder's listing: holds the folder's descriptor, closed with the stream,
// moved but never copied.
class Verzeichnis {
public:
    // The listing of the open folder `ordner`, which it takes over; where no
    // stream can be made, the handle closes the folder.
    static gemeinsam::Ergebnis<Verzeichnis> oeffnen(Handle ordner);
    Verzeichnis() = default;
    ~Verzeichnis();
    Verzeichnis(Verzeichnis&& v) noexcept : dir_(std::exchange(v.dir_, nullptr)) {}
    Verzeichnis& operator=(Verzeichnis&& v) noexcept;
    Verzeichnis(Verzeichnis const&) = delete;
    Verzeichnis& operator=(Verzeichnis const&) = delete;
    explicit operator bool() const { return dir_ != nullptr; }
    // The next entry; none at the end or on an error (errno tells them apart).
    dirent* naechster() { return ::readdir(dir_); }
    // The folder's descriptor, for calls relative to it; the stream keeps it.
    int fd() const { return ::dirfd(dir_); }

private:
    explicit Verzeichnis(DIR* d) : dir_(d) {}
    DIR* dir_ = nullptr;
};

}  // namespace sys
