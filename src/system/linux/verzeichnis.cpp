/*
 * Owns a directory stream made from a folder handle; closedir, in the destructor or on move
 * assignment, closes both the stream and the folder.
 */
#include "system/linux/verzeichnis.h"

#include <cerrno>

namespace sys {

gemeinsam::Ergebnis<Verzeichnis> Verzeichnis::oeffnen(Handle ordner) {
    DIR* d = ::fdopendir(ordner.fd());
    if (!d) return gemeinsam::os_fehlschlag(errno);
    // Released only after fdopendir succeeded; on failure the handle still closes the folder.
    ordner.abgeben();  // the stream closes it now
    return Verzeichnis(d);
}

Verzeichnis::~Verzeichnis() {
    if (dir_) ::closedir(dir_);
}

Verzeichnis& Verzeichnis::operator=(Verzeichnis&& v) noexcept {
    if (this != &v) {
        if (dir_) ::closedir(dir_);
        dir_ = std::exchange(v.dir_, nullptr);
    }
    return *this;
}

}  // namespace sys
