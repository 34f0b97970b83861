#include "system/speicher.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "system/linux/bytekopie.h"
#include "system/siegel.h"

namespace sys {

namespace {

// Whether the clock that stamps changes has moved past `t`.
bool vorbei(timespec const& t) {
    timespec jetzt{};
    clock_gettime(CLOCK_REALTIME_COARSE, &jetzt);
    return jetzt.tv_sec > t.tv_sec || (jetzt.tv_sec == t.tv_sec && jetzt.tv_nsec > t.tv_nsec);
}

// A read lease on the open file for the copy. None is granted while anyone
// holds the file open for writing; a writer that opens or truncates it
// meanwhile breaks it (and waits for its release), which F_GETLEASE shows
// afterwards. Leases are local: on FUSE and network file systems a writer
// elsewhere is seen only by the times. The break's signal goes to nobody; for
// the moment before that it is one the process ignores by default.
enum class Pacht { gehalten, beschrieben, keine };
Pacht pacht_nehmen(int fd) {
    if (fcntl(fd, F_SETSIG, SIGURG) != 0) return Pacht::keine;
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return errno == EAGAIN ? Pacht::beschrieben : Pacht::keine;
    f_owner_ex niemand{F_OWNER_PID, 0};
    (void)fcntl(fd, F_SETOWN_EX, &niemand);
    return Pacht::gehalten;
}

// Whether the lease held through the copy; it is given back either way.
bool pacht_gehalten(int fd) {
    bool gehalten = fcntl(fd, F_GETLEASE) == F_RDLCK;
    (void)fcntl(fd, F_SETLEASE, F_UNLCK);
    return gehalten;
}

bool gleich_geblieben(struct stat const& a, struct stat const& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

gemeinsam::Ergebnis<std::unique_ptr<Adressraum>> Adressraum::reservieren(std::size_t groesse) {
    if (groesse == 0) return std::unique_ptr<Adressraum>(new Adressraum(nullptr, 0));
    void* p =
        mmap(nullptr, groesse, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return gemeinsam::os_fehlschlag(errno);
    return std::unique_ptr<Adressraum>(new Adressraum(static_cast<char*>(p), groesse));
}

Adressraum::~Adressraum() {
    if (daten_) munmap(daten_, groesse_);
}

Abbild::~Abbild() {
    if (karte_) munmap(karte_, laenge_);
}

gemeinsam::Ergebnis<std::unique_ptr<Abbild const>> in_speicherdatei(Handle const& datei, std::uint64_t hoechstens) {
    using Ergebnis = std::unique_ptr<Abbild const>;
    struct stat st;
    if (fstat(datei.fd(), &st) != 0) return gemeinsam::os_fehlschlag(errno);
    // Changes are stamped with a coarse clock: a write within the tick of the
    // last change would leave the times as they were. The copy starts once the
    // clock has moved past that change, so every later write shows.
    for (int i = 0; i < 200 && !vorbei(st.st_ctim); ++i) {
        timespec kurz{0, 1000000};
        nanosleep(&kurz, nullptr);
        if (fstat(datei.fd(), &st) != 0) return gemeinsam::os_fehlschlag(errno);
    }
    if (static_cast<std::uint64_t>(st.st_size) > hoechstens) return gemeinsam::os_fehlschlag(EFBIG);
    Pacht pacht = S_ISREG(st.st_mode) ? pacht_nehmen(datei.fd()) : Pacht::keine;
    // Someone holds the file open for writing: a write may be running, which no time shows.
    if (pacht == Pacht::beschrieben) return gemeinsam::os_fehlschlag(EAGAIN);
    struct Rueckgabe {
        int fd;
        bool aktiv;
        ~Rueckgabe() {
            if (aktiv) (void)fcntl(fd, F_SETLEASE, F_UNLCK);
        }
    } rueckgabe{datei.fd(), pacht == Pacht::gehalten};
    auto speicher = speicherdatei_anlegen("lorvo-datei");
    if (!speicher) return speicher.fehlschlag();
    int const fd = speicher->fd();
    auto weg = [](int code) { return gemeinsam::os_fehlschlag(code); };
    // Another program may write meanwhile: read to the end, never past the limit,
    // and compare afterwards; a file that changed is refused, never handed on torn.
    Kopierwege wege;
    wege.puffer = false;
    auto n = bytes_kopieren(datei.fd(), 0, *speicher, std::nullopt, hoechstens + 1, wege);
    if (!n) return n.fehlschlag();
    std::uint64_t const kopiert = *n;
    if (kopiert > hoechstens) return weg(EFBIG);
    if (rueckgabe.aktiv) {
        rueckgabe.aktiv = false;
        if (!pacht_gehalten(datei.fd())) return weg(EAGAIN);
    }
    struct stat danach;
    if (fstat(datei.fd(), &danach) != 0) return weg(errno);
    if (kopiert != static_cast<std::uint64_t>(st.st_size) || !gleich_geblieben(st, danach)) return weg(EAGAIN);
    if (auto s = versiegeln(*speicher); !s) return s.fehlschlag();
    void* karte = nullptr;
    if (kopiert > 0) {
        karte = mmap(nullptr, static_cast<std::size_t>(kopiert), PROT_READ, MAP_SHARED, fd, 0);
        if (karte == MAP_FAILED) return weg(errno);
    }
    return Ergebnis(std::make_unique<Abbild>(std::move(*speicher), karte, static_cast<std::size_t>(kopiert)));
}

}  // namespace sys
