#include "system/kopie.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "gemeinsam/datei.h"
#include "system/linux/umbenennen.h"

namespace sys {

namespace {
gemeinsam::Fehlschlag os_fehler(int code = errno) { return gemeinsam::fehlschlag(gemeinsam::os_fehler(code)); }
}  // namespace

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
    int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return os_fehler();
    return Datei(fd);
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
