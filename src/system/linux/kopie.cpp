#include "system/kopie.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gemeinsam/datei.h"
#include "system/linux/umbenennen.h"

namespace sys {

namespace {
gemeinsam::Fehlschlag os_fehler(int code = errno) {
    return gemeinsam::fehlschlag(gemeinsam::os_fehler(code));
}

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

// Errors that only say "not here": the next way is tried.
bool nicht_hier(int e) {
    return e == EOPNOTSUPP || e == ENOTTY || e == EXDEV || e == EINVAL || e == ENOSYS;
}

ssize_t pread_ganz(int fd, char* p, std::size_t n, off_t ab) {
    std::size_t gelesen = 0;
    while (gelesen < n) {
        ssize_t r = ::pread(fd, p + gelesen, n - gelesen, ab + off_t(gelesen));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        gelesen += std::size_t(r);
    }
    return ssize_t(gelesen);
}

bool pwrite_ganz(int fd, char const* p, std::size_t n, off_t ab) {
    while (n > 0) {
        ssize_t r = ::pwrite(fd, p, n, ab);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= std::size_t(r);
        ab += r;
    }
    return true;
}

// XXH64.
constexpr std::uint64_t P1 = 11400714785074694791ull, P2 = 14029467366897019727ull,
                        P3 = 1609587929392839161ull, P4 = 9650029242287828579ull, P5 = 2870177450012600261ull;
inline std::uint64_t rotl(std::uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}
inline std::uint64_t lies64(unsigned char const* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian hosts only, as every Linux target here
}
inline std::uint32_t lies32(unsigned char const* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t runde(std::uint64_t acc, std::uint64_t x) {
    return rotl(acc + x * P2, 31) * P1;
}
inline std::uint64_t mischen(std::uint64_t h, std::uint64_t v) {
    return (h ^ runde(0, v)) * P1 + P4;
}

}  // namespace

gemeinsam::Ergebnis<Kennung> kennung(Pfad const& pfad) {
    return statx_kennung(AT_FDCWD, pfad.c_str(), AT_SYMLINK_NOFOLLOW);
}

Pruefsumme::Pruefsumme() : v_{P1 + P2, P2, 0, 0 - P1} {}

void Pruefsumme::dazu(char const* daten, std::size_t laenge) {
    auto const* p = reinterpret_cast<unsigned char const*>(daten);
    laenge_ += laenge;
    if (rest_n_ > 0) {
        std::size_t n = std::min(laenge, 32 - rest_n_);
        std::memcpy(rest_ + rest_n_, p, n);
        rest_n_ += n;
        p += n;
        laenge -= n;
        if (rest_n_ < 32) return;
        for (int i = 0; i < 4; ++i) v_[i] = runde(v_[i], lies64(rest_ + 8 * i));
        rest_n_ = 0;
    }
    while (laenge >= 32) {
        v_[0] = runde(v_[0], lies64(p));
        v_[1] = runde(v_[1], lies64(p + 8));
        v_[2] = runde(v_[2], lies64(p + 16));
        v_[3] = runde(v_[3], lies64(p + 24));
        p += 32;
        laenge -= 32;
    }
    std::memcpy(rest_, p, laenge);
    rest_n_ = laenge;
}

std::uint64_t Pruefsumme::wert() const {
    std::uint64_t h;
    if (laenge_ >= 32) {
        h = rotl(v_[0], 1) + rotl(v_[1], 7) + rotl(v_[2], 12) + rotl(v_[3], 18);
        for (auto v : v_) h = mischen(h, v);
    } else {
        h = v_[2] + P5;
    }
    h += laenge_;
    unsigned char const* p = rest_;
    std::size_t n = rest_n_;
    for (; n >= 8; p += 8, n -= 8) h = rotl(h ^ runde(0, lies64(p)), 27) * P1 + P4;
    if (n >= 4) {
        h = rotl(h ^ (std::uint64_t(lies32(p)) * P1), 23) * P2 + P3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; ++p, --n) h = rotl(h ^ (*p * P5), 11) * P1;
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}

Datei& Datei::operator=(Datei&& andere) noexcept {
    if (this != &andere) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = andere.fd_;
        andere.fd_ = -1;
    }
    return *this;
}

Datei::~Datei() {
    if (fd_ >= 0) ::close(fd_);
}

gemeinsam::Ergebnis<Datei> Datei::lesen(Pfad const& pfad, bool verweisen_folgen) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!verweisen_folgen) flags |= O_NOFOLLOW;
    int fd = ::open(pfad.c_str(), flags);
    if (fd < 0) return os_fehler();
    Datei d(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return os_fehler();
    if (S_ISDIR(st.st_mode)) return os_fehler(EISDIR);
    if (!S_ISREG(st.st_mode)) return gemeinsam::fehlschlag("keine gewöhnliche Datei");
    int alt = ::fcntl(fd, F_GETFL);
    if (alt >= 0) ::fcntl(fd, F_SETFL, alt & ~O_NONBLOCK);
    return d;
}

gemeinsam::Ergebnis<Datei> Datei::exklusiv_anlegen(Pfad const& pfad) {
    int fd = ::open(pfad.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return os_fehler();
    return Datei(fd);
}

gemeinsam::Ergebnis<Kennung> Datei::kennung() const {
    return statx_kennung(fd_, "", AT_EMPTY_PATH);
}

gemeinsam::Ergebnis<std::size_t> Datei::lesen_teil(char* puffer, std::size_t laenge) {
    for (;;) {
        ssize_t n = ::read(fd_, puffer, laenge);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return os_fehler();
    }
}

gemeinsam::Status Datei::alles_schreiben(char const* daten, std::size_t laenge) {
    while (laenge > 0) {
        ssize_t n = ::write(fd_, daten, laenge);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_fehler();
        }
        daten += n;
        laenge -= static_cast<std::size_t>(n);
    }
    return gemeinsam::erfolg();
}

gemeinsam::Ergebnis<Datei::Kopie> Datei::kopieren_von(Datei const& quelle, std::vector<char>& puffer,
                                                      std::atomic<bool> const& abbrechen,
                                                      std::atomic<bool>& klonen,
                                                      std::atomic<bool>& kernkopie) {
    Kopie k;
    if (abbrechen.load(std::memory_order_relaxed)) {
        k.abgebrochen = true;
        return k;
    }
    if (klonen.load(std::memory_order_relaxed)) {
        if (::ioctl(fd_, FICLONE, quelle.fd_) == 0) {
            struct stat st;
            if (::fstat(fd_, &st) != 0) return os_fehler();
            k.bytes = std::uint64_t(st.st_size);
            return k;
        }
        if (!nicht_hier(errno)) return os_fehler();
        klonen.store(false, std::memory_order_relaxed);
    }
    Pruefsumme summe;
    off_t ab = 0;
    for (;;) {
        if (abbrechen.load(std::memory_order_relaxed)) {
            k.abgebrochen = true;
            return k;
        }
        ssize_t n = pread_ganz(quelle.fd_, puffer.data(), puffer.size(), ab);
        if (n < 0) return os_fehler();
        if (n == 0) break;
        summe.dazu(puffer.data(), std::size_t(n));
        std::size_t kopiert = 0;
        while (kopiert < std::size_t(n) && kernkopie.load(std::memory_order_relaxed)) {
            loff_t von = ab + off_t(kopiert), nach = von;
            ssize_t r = ::copy_file_range(quelle.fd_, &von, fd_, &nach, std::size_t(n) - kopiert, 0);
            if (r > 0) {
                kopiert += std::size_t(r);
                continue;
            }
            if (r == 0) break;  // the source ends earlier than read: the rest from the buffer
            if (errno == EINTR) continue;
            if (kopiert == 0 && nicht_hier(errno)) {
                kernkopie.store(false, std::memory_order_relaxed);
                break;
            }
            return os_fehler();
        }
        if (kopiert < std::size_t(n) &&
            !pwrite_ganz(fd_, puffer.data() + kopiert, std::size_t(n) - kopiert, ab + off_t(kopiert)))
            return os_fehler();
        // Writeback starts now, so the later flush mostly waits for the journal.
        ::sync_file_range(fd_, ab, n, SYNC_FILE_RANGE_WRITE);
        ab += n;
        k.bytes += std::uint64_t(n);
    }
    k.summe = summe.wert();
    return k;
}

gemeinsam::Ergebnis<Datei::Gelesen> Datei::vom_geraet_lesen(std::vector<char>& puffer) {
    // Flushed pages are clean, so dropping them sends the reads below to the device.
    if (int e = ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED); e != 0) return os_fehler(e);
    Pruefsumme summe;
    Gelesen g;
    for (;;) {
        ssize_t n = pread_ganz(fd_, puffer.data(), puffer.size(), off_t(g.bytes));
        if (n < 0) return os_fehler();
        if (n == 0) break;
        summe.dazu(puffer.data(), std::size_t(n));
        g.bytes += std::uint64_t(n);
    }
    g.summe = summe.wert();
    // What was proven need not stay in the cache.
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    return g;
}

gemeinsam::Status Datei::zeit_und_rechte_von(Datei const& quelle) {
    struct stat st;
    if (::fstat(quelle.fd_, &st) != 0) return os_fehler();
    // Only the permission bits: set-id and sticky bits are not carried over.
    if (::fchmod(fd_, st.st_mode & 0777) != 0) return os_fehler();
    struct timespec zeiten[2];
    zeiten[0].tv_sec = 0;
    zeiten[0].tv_nsec = UTIME_OMIT;
    zeiten[1] = st.st_mtim;
    if (::futimens(fd_, zeiten) != 0) return os_fehler();
    return gemeinsam::erfolg();
}

gemeinsam::Status Datei::synchronisieren() {
    if (::fsync(fd_) != 0) return os_fehler();
    return gemeinsam::erfolg();
}

gemeinsam::Status Datei::schliessen() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return os_fehler();
    return gemeinsam::erfolg();
}

gemeinsam::Ergebnis<bool> umbenennen_ohne_ersetzen(Pfad const& von, Pfad const& nach) {
    int e = renameat_ohne_ersetzen(AT_FDCWD, von.c_str(), AT_FDCWD, nach.c_str());
    if (e == EEXIST) return false;
    if (e != 0) return os_fehler(e);
    return true;
}

gemeinsam::Status ordner_synchronisieren(Pfad const& ordner) {
    int fd = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_fehler();
    int r = ::fsync(fd);
    int fehler = errno;
    ::close(fd);
    if (r != 0) return os_fehler(fehler);
    return gemeinsam::erfolg();
}

}  // namespace sys
