/*
 * Creates in-memory files that allow seals, fills them and seals them so their content and size
 * can no longer change. `versiegelte_groesse` checks that a received file carries those seals
 * before its size is used.
 */
#include "system/siegel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

namespace sys {

gemeinsam::Ergebnis<Handle> speicherdatei_anlegen(char const* name) {
    // Without MFD_ALLOW_SEALING, adding seals later would be refused.
    int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return gemeinsam::os_fehlschlag(errno);
    return Handle(fd);
}

gemeinsam::Status versiegeln(Handle const& datei) {
    // F_SEAL_SEAL forbids any further seal change. F_SEAL_WRITE fails while a writable shared
    // mapping of the file exists.
    if (::fcntl(datei.fd(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return gemeinsam::os_fehlschlag(errno);
    return gemeinsam::erfolg();
}

gemeinsam::Ergebnis<Handle> versiegelt(char const* name, std::string_view bytes) {
    auto datei = speicherdatei_anlegen(name);
    if (!datei) return datei;
    if (auto s = alles_schreiben(*datei, bytes); !s) return s.fehlschlag();
    if (auto s = versiegeln(*datei); !s) return s.fehlschlag();
    return datei;
}

gemeinsam::Ergebnis<Handle> doppeln(int fd) {
    // The new descriptor is the lowest free one and is closed on exec.
    int neu = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (neu < 0) return gemeinsam::os_fehlschlag(errno);
    return Handle(neu);
}

gemeinsam::Ergebnis<std::uint64_t> versiegelte_groesse(Handle const& datei) {
    int siegel = ::fcntl(datei.fd(), F_GET_SEALS);
    // F_SEAL_SEAL is not required; the three seals checked here alone fix the content and size.
    int noetig = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;
    if (siegel < 0 || (siegel & noetig) != noetig) return gemeinsam::fehlschlag("nicht versiegelt");
    struct stat st {};
    if (::fstat(datei.fd(), &st) != 0) return gemeinsam::os_fehlschlag(errno);
    if (st.st_size < 0) return gemeinsam::os_fehlschlag(EOVERFLOW);
    return std::uint64_t(st.st_size);
}

}  // namespace sys
