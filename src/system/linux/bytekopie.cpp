#include "system/linux/bytekopie.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace sys {

namespace {
constexpr std::uint64_t schritt = 1ull << 30;  // the most one call of the kernel is asked for
constexpr std::size_t scheibe = 1u << 20;      // the buffer's size
}  // namespace

bool nicht_hier(int fehler) {
    return fehler == EOPNOTSUPP || fehler == ENOTTY || fehler == EXDEV || fehler == EINVAL || fehler == ENOSYS;
}

gemeinsam::Ergebnis<std::uint64_t> bytes_kopieren(int quelle, std::uint64_t von, Handle const& ziel,
                                                  std::optional<std::uint64_t> nach, std::uint64_t laenge,
                                                  Kopierwege& wege, std::string_view gehalten) {
    std::uint64_t kopiert = 0;
    // Set where the source ends before the bytes held do: those are the rest.
    bool nur_gehalten = false;
    int abgelehnt = EOPNOTSUPP;  // why the last of the kernel's ways was closed
    std::unique_ptr<char[]> puffer;
    while (kopiert < laenge) {
        std::size_t const teil = static_cast<std::size_t>(std::min(laenge - kopiert, schritt));
        ssize_t n;
        if (!nur_gehalten && wege.bereich) {
            loff_t q = loff_t(von + kopiert), z = nach ? loff_t(*nach + kopiert) : 0;
            n = ::copy_file_range(quelle, &q, ziel.fd(), nach ? &z : nullptr, teil, 0);
            // Across file systems (shared memory into a disk, say), or where the kernel cannot.
            if (n < 0 && nicht_hier(errno)) {
                abgelehnt = errno;
                wege.bereich = false;
                continue;
            }
        } else if (!nur_gehalten && wege.senden) {
            // sendfile writes at the target's file position, so an offset puts it there first.
            if (nach && ::lseek(ziel.fd(), off_t(*nach + kopiert), SEEK_SET) < 0)
                return gemeinsam::os_fehlschlag(errno);
            off_t q = off_t(von + kopiert);
            n = ::sendfile(ziel.fd(), quelle, &q, teil);
            if (n < 0 && nicht_hier(errno)) {
                abgelehnt = errno;
                wege.senden = false;
                continue;
            }
        } else if (!gehalten.empty()) {
            auto rest = gehalten.substr(static_cast<std::size_t>(kopiert));
            auto s = nach ? alles_schreiben_ab(ziel, rest, *nach + kopiert) : alles_schreiben(ziel, rest);
            if (!s) return s.fehlschlag();
            return laenge;
        } else if (!wege.puffer) {
            return gemeinsam::os_fehlschlag(abgelehnt);
        } else {
            if (!puffer) puffer.reset(new char[scheibe]);
            n = ::pread(quelle, puffer.get(), std::min(teil, scheibe), off_t(von + kopiert));
            if (n > 0) {
                std::string_view stueck(puffer.get(), static_cast<std::size_t>(n));
                auto s = nach ? alles_schreiben_ab(ziel, stueck, *nach + kopiert) : alles_schreiben(ziel, stueck);
                if (!s) return s.fehlschlag();
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return gemeinsam::os_fehlschlag(errno);
        }
        if (n == 0) {
            if (gehalten.empty()) return kopiert;
            nur_gehalten = true;
            continue;
        }
        kopiert += static_cast<std::uint64_t>(n);
    }
    return kopiert;
}

}  // namespace sys
