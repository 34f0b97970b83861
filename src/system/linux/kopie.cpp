#include "system/kopie.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "gemeinsam/datei.h"
#include "system/linux/bytekopie.h"
#include "system/linux/umbenennen.h"

namespace sys {

namespace {
gemeinsam::Fehlschlag os_fehler(int code = errno) { return gemeinsam::os_fehlschlag(code); }

Kennung aus_statx(struct statx const& sx) {
    Kennung k;
    k.geraet = (std::uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    k.inode = sx.stx_ino;
    k.groesse = sx.stx_size;
    k.mtime_s = sx.stx_mtime.tv_sec;
    k.mtime_ns = sx.stx_mtime.tv_nsec;
    k.ctime_s = sx.stx_ctime.tv_sec;
    k.ctime_ns = sx.stx_ctime.tv_nsec;
    return k;
}

constexpr unsigned kennung_maske = STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;

gemeinsam::Ergebnis<Kennung> statx_kennung(int fd, char const* pfad, int flags) {
    struct statx sx;
    if (::statx(fd, pfad, flags | AT_STATX_SYNC_AS_STAT, kennung_maske, &sx) != 0) return os_fehler();
    return aus_statx(sx);
}

// XXH3 (128 bits) fed in pieces; the reference library's streaming state.
class Pruefsumme {
public:
    Pruefsumme() : z_(XXH3_createState()) {
        if (!z_) throw std::bad_alloc();
        XXH3_128bits_reset(z_);
    }
    ~Pruefsumme() { XXH3_freeState(z_); }
    Pruefsumme(Pruefsumme const&) = delete;
    Pruefsumme& operator=(Pruefsumme const&) = delete;
    void dazu(char const* daten, std::size_t laenge) { XXH3_128bits_update(z_, daten, laenge); }
    // A hole: zeros, never read from anywhere.
    void nullen(std::uint64_t laenge) {
        static char const null[1 << 16] = {};
        while (laenge > 0) {
            std::size_t n = std::size_t(std::min<std::uint64_t>(laenge, sizeof null));
            dazu(null, n);
            laenge -= n;
        }
    }
    Summe wert() const {
        XXH128_hash_t h = XXH3_128bits_digest(z_);
        return Summe{h.high64, h.low64};
    }

private:
    XXH3_state_t* z_;
};

constexpr off_t loch_schritt = off_t(64) << 20;

// The next data extent at or after `ab`: [anfang, ende), none past the data.
// A file system without holes reports the whole file as data.
struct Ausdehnung {
    off_t anfang = 0, ende = 0;
};
gemeinsam::Ergebnis<std::optional<Ausdehnung>> naechste_daten(int fd, off_t ab, off_t groesse) {
    if (ab >= groesse) return std::optional<Ausdehnung>{};
    off_t d = ::lseek(fd, ab, SEEK_DATA);
    if (d < 0) {
        if (errno == ENXIO) return std::optional<Ausdehnung>{};
        if (nicht_hier(errno)) return std::optional<Ausdehnung>{Ausdehnung{ab, groesse}};
        return os_fehler();
    }
    if (d >= groesse) return std::optional<Ausdehnung>{};
    off_t h = ::lseek(fd, d, SEEK_HOLE);
    if (h < 0) return os_fehler();
    return std::optional<Ausdehnung>{Ausdehnung{d, std::min(h, groesse)}};
}

// The one walk of a file by its extents, for the copy and for its proof. Holes
// are hashed as zeros in steps, data is read into the buffer piece by piece and
// handed to `stueck(ab, n)` after it is hashed; the cancel is looked at before
// every step, so neither a huge hole nor a huge run of data holds it up. Ends at
// the size, or early where the file got shorter; `ab` is where it ended.
struct Gang {
    off_t ab = 0;
    bool abgebrochen = false;
};
template <class Stueck>
gemeinsam::Ergebnis<Gang> ausdehnungen_gehen(Handle const& datei, struct stat const& st, std::vector<char>& puffer,
                                             std::atomic<bool> const& abbrechen, Pruefsumme& summe,
                                             Stueck&& stueck) {
    Gang g;
    off_t& ab = g.ab;
    off_t const groesse = st.st_size;
    // Blocks for every byte: no hole to look for, so no extent look-ups (most
    // files; one with blocks past its end may copy a hole as zeros).
    bool const dicht = off_t(st.st_blocks) * 512 >= groesse;
    for (;;) {
        if (abbrechen.load(std::memory_order_relaxed)) {
            g.abgebrochen = true;
            return g;
        }
        auto daten = dicht ? gemeinsam::Ergebnis<std::optional<Ausdehnung>>(
                                 ab < groesse ? std::optional<Ausdehnung>{Ausdehnung{ab, groesse}} : std::nullopt)
                           : naechste_daten(datei.fd(), ab, groesse);
        if (!daten) return daten.fehlschlag();
        off_t const loch_ende = *daten ? (*daten)->anfang : groesse;
        if (loch_ende > ab) {
            off_t n = std::min<off_t>(loch_ende - ab, loch_schritt);
            summe.nullen(std::uint64_t(n));
            ab += n;
            if (ab < loch_ende) continue;
        }
        if (!*daten) return g;
        off_t const ende = (*daten)->ende;
        while (ab < ende) {
            if (abbrechen.load(std::memory_order_relaxed)) {
                g.abgebrochen = true;
                return g;
            }
            std::size_t teil = std::size_t(std::min<off_t>(off_t(puffer.size()), ende - ab));
            auto n = lesen_ab(datei, puffer.data(), teil, std::uint64_t(ab));
            if (!n) return n.fehlschlag();
            if (*n == 0) return g;  // the file got shorter: the check after the walk sees it
            summe.dazu(puffer.data(), *n);
            if (auto s = stueck(ab, *n); !s) return s.fehlschlag();
            ab += off_t(*n);
        }
    }
}

}  // namespace

gemeinsam::Ergebnis<Kennung> kennung(Pfad const& pfad) {
    return statx_kennung(AT_FDCWD, pfad.c_str(), AT_SYMLINK_NOFOLLOW);
}

gemeinsam::Ergebnis<Kennung> kennung(Handle const& datei) { return statx_kennung(datei.fd(), "", AT_EMPTY_PATH); }

gemeinsam::Ergebnis<Handle> lesend_oeffnen(Pfad const& pfad, bool verweisen_folgen) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!verweisen_folgen) flags |= O_NOFOLLOW;
    Handle d(::open(pfad.c_str(), flags));
    if (!d) return os_fehler();
    struct stat st;
    if (::fstat(d.fd(), &st) != 0) return os_fehler();
    if (S_ISDIR(st.st_mode)) return os_fehler(EISDIR);
    if (!S_ISREG(st.st_mode)) return gemeinsam::fehlschlag("keine gewöhnliche Datei");
    // Only the status flags count here; these are the ones it was opened with.
    ::fcntl(d.fd(), F_SETFL, flags & ~O_NONBLOCK);
    return d;
}

gemeinsam::Ergebnis<Handle> privat_anlegen(Pfad const& pfad) {
    Handle d(::open(pfad.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!d) return os_fehler();
    return d;
}

gemeinsam::Ergebnis<Kopie> kopieren(Handle const& ziel, Handle const& quelle, std::vector<char>& puffer,
                                    std::atomic<bool> const& abbrechen, std::atomic<bool>& klonen,
                                    std::atomic<bool>& kernkopie) {
    int const fd = ziel.fd();
    Kopie k;
    if (abbrechen.load(std::memory_order_relaxed)) {
        k.abgebrochen = true;
        return k;
    }
    if (klonen.load(std::memory_order_relaxed)) {
        if (::ioctl(fd, FICLONE, quelle.fd()) == 0) {
            struct stat st;
            if (::fstat(fd, &st) != 0) return os_fehler();
            k.bytes = std::uint64_t(st.st_size);
            return k;
        }
        if (!nicht_hier(errno)) return os_fehler();
        klonen.store(false, std::memory_order_relaxed);
    }
    struct stat st;
    if (::fstat(quelle.fd(), &st) != 0) return os_fehler();
    Pruefsumme summe;
    off_t geschrieben = 0;  // the end of the last data written
    // The kernel's ways as the move found them; sendfile is tried again with every file.
    Kopierwege wege;
    // A hole stays a hole: the size set at the end leaves it unwritten.
    auto gang = ausdehnungen_gehen(quelle, st, puffer, abbrechen, summe, [&](off_t ab, std::size_t n) -> gemeinsam::Status {
        // The chunk just read and hashed: where the kernel cannot copy it, or
        // the source now ends earlier, these bytes are written.
        wege.bereich = kernkopie.load(std::memory_order_relaxed);
        auto r = bytes_kopieren(quelle.fd(), std::uint64_t(ab), ziel, std::uint64_t(ab), n, wege,
                                std::string_view(puffer.data(), n));
        if (!wege.bereich) kernkopie.store(false, std::memory_order_relaxed);
        if (!r) return r.fehlschlag();
        // Writeback starts now, so the later flush mostly waits for the journal.
        ::sync_file_range(fd, ab, off_t(n), SYNC_FILE_RANGE_WRITE);
        geschrieben = ab + off_t(n);
        return gemeinsam::erfolg();
    });
    if (!gang) return gang.fehlschlag();
    off_t const ab = gang->ab;
    k.bytes = std::uint64_t(ab);
    if (gang->abgebrochen) {
        k.abgebrochen = true;
        return k;
    }
    // The logical size, where a hole ends the file.
    if (geschrieben < ab && ::ftruncate(fd, ab) != 0) return os_fehler();
    k.summe = summe.wert();
    return k;
}

gemeinsam::Ergebnis<Gelesen> vom_geraet_lesen(Handle const& datei, std::vector<char>& puffer,
                                              std::atomic<bool> const& abbrechen) {
    int const fd = datei.fd();
    // Flushed pages are clean, so dropping them sends the reads below to the device.
    if (int e = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); e != 0) return os_fehler(e);
    struct stat st;
    if (::fstat(fd, &st) != 0) return os_fehler();
    Pruefsumme summe;
    Gelesen g;
    auto gang = ausdehnungen_gehen(datei, st, puffer, abbrechen, summe,
                                   [](off_t, std::size_t) { return gemeinsam::erfolg(); });
    if (!gang) return gang.fehlschlag();
    if (gang->abgebrochen) {
        g.abgebrochen = true;
        return g;
    }
    off_t const ab = gang->ab;
    g.bytes = std::uint64_t(ab);
    g.summe = summe.wert();
    // What was proven need not stay in the cache.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return g;
}

gemeinsam::Ergebnis<Vergleich> bytes_vergleichen(Handle const& a, Handle const& b, std::vector<char>& pa,
                                                 std::vector<char>& pb, std::atomic<bool> const& abbrechen) {
    std::size_t const stueck = std::min(pa.size(), pb.size());
    if (stueck == 0) return gemeinsam::fehlschlag("kein Vergleichspuffer");
    Vergleich v;
    for (std::uint64_t ab = 0;;) {
        if (abbrechen.load(std::memory_order_relaxed)) {
            v.abgebrochen = true;
            return v;
        }
        auto na = lesen_ab(a, pa.data(), stueck, ab);
        if (!na) return na.fehlschlag();
        auto nb = lesen_ab(b, pb.data(), stueck, ab);
        if (!nb) return nb.fehlschlag();
        if (*na != *nb || std::memcmp(pa.data(), pb.data(), *na) != 0) return v;
        if (*na == 0) {
            v.gleich = true;
            return v;
        }
        ab += *na;
    }
}

gemeinsam::Status zeit_und_rechte_uebernehmen(Handle const& ziel, Handle const& quelle) {
    struct stat st;
    if (::fstat(quelle.fd(), &st) != 0) return os_fehler();
    // Only the permission bits: set-id and sticky bits are not carried over.
    if (::fchmod(ziel.fd(), st.st_mode & 0777) != 0) return os_fehler();
    struct timespec zeiten[2];
    zeiten[0].tv_sec = 0;
    zeiten[0].tv_nsec = UTIME_OMIT;
    zeiten[1] = st.st_mtim;
    if (::futimens(ziel.fd(), zeiten) != 0) return os_fehler();
    return gemeinsam::erfolg();
}

gemeinsam::Ergebnis<bool> umbenennen_ohne_ersetzen(Pfad const& von, Pfad const& nach) {
    int e = renameat_ohne_ersetzen(AT_FDCWD, von.c_str(), AT_FDCWD, nach.c_str());
    if (e == EEXIST) return false;
    if (e != 0) return os_fehler(e);
    return true;
}

gemeinsam::Status ordner_synchronisieren(Pfad const& ordner) {
    Handle h(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!h) return os_fehler();
    if (::fsync(h.fd()) != 0) return os_fehler();
    return gemeinsam::erfolg();
}

}  // namespace sys
