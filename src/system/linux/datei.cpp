/*
 * Opens folders and files below a base handle, reads metadata, lists folders, and creates, renames
 * and removes entries, reporting each failure with its errno through os_fehlschlag. unter_oeffnen
 * resolves a path with openat2 confined beneath the base. Where openat2 is missing or refused, it
 * sets the process-wide flag ohne_openat2, and from then on every call goes to
 * schrittweise_oeffnen, which follows links itself under the same rules. Listings come from a
 * fresh open of the folder, so the caller's handle keeps its position and can be listed again.
 * umbenennen hands the non-replacing case to ohne_ersetzen_umbenennen.
 */
#include "system/datei.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>

#include "gemeinsam/datei.h"
#include "system/linux/umbenennen.h"
#include "system/linux/verzeichnis.h"

namespace sys {

namespace {

// Wraps an errno value into a failed Ergebnis of any type; fehler_status is its Leer instance,
// used as a Status.
template <class T>
gemeinsam::Ergebnis<T> fehler(int code) {
    return gemeinsam::Ergebnis<T>(gemeinsam::os_fehlschlag(code));
}
gemeinsam::Status fehler_status(int code) { return fehler<gemeinsam::Leer>(code); }
gemeinsam::Status gut() { return gemeinsam::Leer{}; }

// FIFOs and character and block devices all fall through to andere.
Art art_von(unsigned mode) {
    if (S_ISDIR(mode)) return Art::ordner;
    if (S_ISREG(mode)) return Art::datei;
    if (S_ISLNK(mode)) return Art::link;
    if (S_ISSOCK(mode)) return Art::sockel;
    return Art::andere;
}

// An empty path means the base itself; "." makes the kernel resolve to basis.
char const* als_pfad(std::string const& pfad) { return pfad.empty() ? "." : pfad.c_str(); }

// A handle that names `fd`'s item, reopened for listing.
gemeinsam::Ergebnis<Handle> zum_auflisten(int fd) {
    // Reopening "." with O_RDONLY gives a new description with its own position, which can be read
    // as a folder; an O_PATH handle cannot be listed.
    int neu = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (neu < 0) return fehler<Handle>(errno);
    return Handle(neu);
}

// Set once and never cleared; relaxed ordering suffices because it only chooses between two ways
// that give the same answer.
std::atomic<bool> ohne_openat2{false};

// Resolution must stay beneath basis: absolute paths, ".." above it and links leading out are
// refused, and /proc-style magic links are never followed.
constexpr std::uint64_t aufloesung = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;

}  // namespace

gemeinsam::Ergebnis<Handle> ordner_oeffnen(Pfad const& pfad, bool links_folgen) {
    int fd = open(pfad.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links_folgen ? 0 : O_NOFOLLOW));
    if (fd < 0) return fehler<Handle>(errno);
    return Handle(fd);
}

// With `ordner` the result can be listed; otherwise it is an O_PATH handle, which names the item
// but is not opened for reading or writing.
gemeinsam::Ergebnis<Handle> unter_oeffnen(Handle const& basis, std::string const& pfad, bool ordner) {
    if (!ohne_openat2.load(std::memory_order_relaxed)) {
        open_how wie{};
        wie.flags = (ordner ? O_RDONLY | O_DIRECTORY : O_PATH) | O_CLOEXEC;
        wie.resolve = aufloesung;
        // At most 64 tries. If every one ends in EAGAIN or EINTR, the result is EAGAIN and no
        // fallback is taken.
        for (int versuch = 0; versuch < 64; ++versuch) {
            long fd = syscall(SYS_openat2, basis.fd(), als_pfad(pfad), &wie, sizeof wie);
            if (fd >= 0) return Handle(static_cast<int>(fd));
            int e = errno;
            // A rename somewhere during the walk: the kernel asks to try again.
            if (e == EAGAIN || e == EINTR) continue;
            // Both errors are taken to mean openat2 is unavailable, for this call and every later
            // one.
            if (e == ENOSYS || e == EPERM) {
                ohne_openat2.store(true, std::memory_order_relaxed);
                break;
            }
            return fehler<Handle>(e);
        }
        // Reached only when all tries were used up.
        if (!ohne_openat2.load(std::memory_order_relaxed)) return fehler<Handle>(EAGAIN);
    }
    return schrittweise_oeffnen(basis, pfad, ordner);
}

// Resolves one component at a time with O_NOFOLLOW, keeping a stack of open folders. The text of a
// link is spliced in front of what remains. Example: "a/l/b", where l holds "../c", becomes a,
// "..", c, b; ".." then pops a and the walk continues in c. As with RESOLVE_BENEATH, ".." above
// basis and an absolute link give EXDEV.
gemeinsam::Ergebnis<Handle> schrittweise_oeffnen(Handle const& basis, std::string const& pfad, bool ordner) {
    std::deque<std::string> rest;
    // Splits on '/' and drops empty parts, so "a//b/" yields a and b; with `vorn` they go in front
    // of the remaining parts, in their order.
    auto zerlegen = [](std::string_view text, std::deque<std::string>& ziel, bool vorn) {
        std::vector<std::string> teile;
        std::size_t anfang = 0;
        while (anfang <= text.size()) {
            std::size_t ende = text.find('/', anfang);
            if (ende == std::string_view::npos) ende = text.size();
            if (ende > anfang) teile.emplace_back(text.substr(anfang, ende - anfang));
            anfang = ende + 1;
        }
        if (vorn)
            ziel.insert(ziel.begin(), teile.begin(), teile.end());
        else
            ziel.insert(ziel.end(), teile.begin(), teile.end());
    };
    zerlegen(pfad, rest, false);

    // The folders walked so far, from `basis` down; ".." steps back on it.
    std::vector<Handle> stapel;
    // The bottom of the stack is basis itself; popping it would leave basis, so ".." there is
    // refused.
    int start = openat(basis.fd(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start < 0) return fehler<Handle>(errno);
    stapel.emplace_back(start);
    Handle ergebnis;  // a last component that is no folder
    int links = 0;
    while (!rest.empty()) {
        std::string teil = std::move(rest.front());
        rest.pop_front();
        if (teil == ".") continue;
        if (teil == "..") {
            if (stapel.size() == 1) return fehler<Handle>(EXDEV);
            stapel.pop_back();
            continue;
        }
        int fd = openat(stapel.back().fd(), teil.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fehler<Handle>(errno);
        Handle h(fd);
        struct stat st;
        if (fstat(fd, &st) != 0) return fehler<Handle>(errno);
        if (S_ISLNK(st.st_mode)) {
            // At most 40 links are followed over the whole walk, not per component.
            if (++links > 40) return fehler<Handle>(ELOOP);
            char ziel[4096];
            // An empty name with an O_PATH handle on a link reads that link itself. A result that
            // fills the whole buffer may be cut short and is refused.
            ssize_t n = readlinkat(fd, "", ziel, sizeof ziel);
            if (n < 0) return fehler<Handle>(errno);
            if (n == static_cast<ssize_t>(sizeof ziel)) return fehler<Handle>(ENAMETOOLONG);
            std::string_view z(ziel, static_cast<std::size_t>(n));
            if (z.empty()) return fehler<Handle>(ENOENT);
            if (z.front() == '/') return fehler<Handle>(EXDEV);  // as RESOLVE_BENEATH
            zerlegen(z, rest, true);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            stapel.push_back(std::move(h));
            continue;
        }
        // A non-folder may only be the last component.
        if (!rest.empty()) return fehler<Handle>(ENOTDIR);
        ergebnis = std::move(h);
    }
    if (ergebnis) {
        if (ordner) return fehler<Handle>(ENOTDIR);
        return ergebnis;
    }
    // When the last component is a folder, or the path was empty, the O_PATH stack top is reopened
    // for listing if `ordner` asks for it.
    if (ordner) return zum_auflisten(stapel.back().fd());
    return std::move(stapel.back());
}

namespace {
// An empty pfad adds AT_EMPTY_PATH, so basis itself is described. The birth time is set only when
// the file system reports it in stx_mask. The device packs major into the high 32 bits and minor
// into the low ones. rechte keeps the setuid, setgid and sticky bits.
gemeinsam::Ergebnis<Metadaten> metadaten_bei(int basis, char const* pfad, bool folgen) {
    struct statx sx;
    int flags = AT_STATX_SYNC_AS_STAT | (folgen ? 0 : AT_SYMLINK_NOFOLLOW) | (*pfad ? 0 : AT_EMPTY_PATH);
    unsigned const felder = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_UID | STATX_INO;
    if (statx(basis, pfad, flags, felder, &sx) != 0)
        return fehler<Metadaten>(errno);
    Metadaten m;
    m.art = art_von(sx.stx_mode);
    m.groesse = sx.stx_size;
    m.geaendert = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    if (sx.stx_mask & STATX_BTIME) m.angelegt = Zeit{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    m.rechte = sx.stx_mode & 07777;
    m.besitzer = sx.stx_uid;
    m.geraet = (std::uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    m.inode = sx.stx_ino;
    return m;
}
}  // namespace

gemeinsam::Ergebnis<Metadaten> metadaten(Handle const& basis, std::string const& pfad, bool folgen) {
    return metadaten_bei(basis.fd(), pfad.c_str(), folgen);
}

gemeinsam::Ergebnis<Metadaten> metadaten(Pfad const& pfad, bool folgen) {
    // An empty path is refused here; otherwise AT_EMPTY_PATH would describe the working folder.
    if (pfad.empty()) return fehler<Metadaten>(ENOENT);
    return metadaten_bei(AT_FDCWD, pfad.c_str(), folgen);
}

gemeinsam::Ergebnis<Handle> unterordner_oeffnen(Handle const& eltern, std::string const& name) {
    // O_NOFOLLOW makes a link at `name` fail rather than open its target.
    int fd = openat(eltern.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fehler<Handle>(errno);
    return Handle(fd);
}

// Links give ELOOP, and anything other than a regular file or folder gives EINVAL. If the entry is
// swapped between the look and the open, O_NOFOLLOW still refuses a link and O_NONBLOCK keeps a
// FIFO from waiting.
gemeinsam::Ergebnis<Handle> zum_lesen_oeffnen(Handle const& eltern, std::string const& name) {
    // Look before opening: opening a device can do things, a FIFO can wait.
    struct stat st;
    if (fstatat(eltern.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fehler<Handle>(errno);
    if (S_ISLNK(st.st_mode)) return fehler<Handle>(ELOOP);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fehler<Handle>(EINVAL);
    int fd = openat(eltern.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fehler<Handle>(errno);
    return Handle(fd);
}

namespace {
// A fresh listing of the folder, from its start; the handle stays untouched.
gemeinsam::Ergebnis<Verzeichnis> listing(Handle const& ordner) {
    Handle neu(openat(ordner.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!neu) return gemeinsam::os_fehlschlag(errno);
    return Verzeichnis::oeffnen(std::move(neu));
}
}  // namespace

gemeinsam::Ergebnis<std::vector<Verzeichniseintrag>> auflisten(Handle const& ordner) {
    auto d = listing(ordner);
    if (!d) return d.fehlschlag();
    std::vector<Verzeichniseintrag> eintraege;
    // DT_UNKNOWN leaves art empty, so the caller has to find the type itself.
    while (dirent* e = d->naechster()) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        Verzeichniseintrag v{std::string(name), std::nullopt};
        switch (e->d_type) {
            case DT_DIR: v.art = Art::ordner; break;
            case DT_REG: v.art = Art::datei; break;
            case DT_LNK: v.art = Art::link; break;
            case DT_SOCK: v.art = Art::sockel; break;
            case DT_UNKNOWN: break;
            default: v.art = Art::andere;
        }
        eintraege.push_back(std::move(v));
    }
    return eintraege;
}

gemeinsam::Ergebnis<bool> hat_eintraege(Handle const& ordner) {
    auto d = listing(ordner);
    if (!d) return d.fehlschlag();
    bool etwas = false;
    for (;;) {
        // errno is cleared so that a null at the end of the listing leaves it zero, while a failed
        // read sets it.
        errno = 0;
        dirent* e = d->naechster();
        if (!e) {
            etwas = errno != 0;  // an entry that cannot be read still is one
            break;
        }
        std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            etwas = true;
            break;
        }
    }
    return etwas;
}

gemeinsam::Status ordner_anlegen(Handle const& eltern, std::string const& name) {
    // The modes 0777 here and 0666 below are narrowed by the process umask.
    if (mkdirat(eltern.fd(), name.c_str(), 0777) != 0) return fehler_status(errno);
    return gut();
}

gemeinsam::Ergebnis<Handle> exklusiv_anlegen(Handle const& eltern, std::string const& name) {
    // O_EXCL together with O_NOFOLLOW fails with EEXIST for anything at the name, even a dangling
    // link.
    int fd = openat(eltern.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fehler<Handle>(errno);
    return Handle(fd);
}

gemeinsam::Status ordner_anlegen(Pfad const& pfad, std::uint32_t rechte) {
    if (mkdir(pfad.c_str(), rechte) != 0) return fehler_status(errno);
    return gut();
}

gemeinsam::Status rechte_setzen(Handle const& datei, std::uint32_t rechte) {
    if (fchmod(datei.fd(), rechte) != 0) return fehler_status(errno);
    return gut();
}

gemeinsam::Status rechte_setzen(Handle const& eltern, std::string const& name, std::uint32_t rechte) {
    if (fchmodat(eltern.fd(), name.c_str(), rechte, 0) != 0) return fehler_status(errno);
    return gut();
}

gemeinsam::Status kuerzen(Handle const& datei, std::uint64_t laenge) {
    if (ftruncate(datei.fd(), off_t(laenge)) != 0) return fehler_status(errno);
    return gut();
}

gemeinsam::Status umbenennen(Handle const& von_ordner, std::string const& von, Handle const& nach_ordner,
                    std::string const& nach, bool ersetzen) {
    // Without `ersetzen` an existing target is never overwritten; renameat below replaces it.
    if (!ersetzen)
        return ohne_ersetzen_umbenennen(von_ordner.fd(), von.c_str(), nach_ordner.fd(), nach.c_str());
    if (renameat(von_ordner.fd(), von.c_str(), nach_ordner.fd(), nach.c_str()) != 0)
        return fehler_status(errno);
    return gut();
}

gemeinsam::Status entfernen(Handle const& eltern, std::string const& name, bool ordner) {
    if (unlinkat(eltern.fd(), name.c_str(), ordner ? AT_REMOVEDIR : 0) != 0) return fehler_status(errno);
    return gut();
}

gemeinsam::Ergebnis<Pfad> kanonisch(Pfad const& pfad) {
    // Every link is resolved. The malloc'd result is copied before it is freed.
    char* p = realpath(pfad.c_str(), nullptr);
    if (!p) return fehler<Pfad>(errno);
    Pfad aus(p);
    free(p);
    return aus;
}

gemeinsam::Ergebnis<std::string> datei_lesen(Pfad const& pfad, bool links_folgen) {
    // O_NOCTTY keeps a terminal from becoming the controlling one; the type is checked only after
    // the open, on the handle itself.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (links_folgen ? 0 : O_NOFOLLOW);
    // Non-blocking so that a planted FIFO cannot hang the reader.
    Handle datei(open(pfad.c_str(), flags | O_NONBLOCK));
    if (!datei) return fehler<std::string>(errno);
    struct stat st {};
    if (fstat(datei.fd(), &st) != 0) return fehler<std::string>(errno);
    if (!S_ISREG(st.st_mode)) return gemeinsam::fehlschlag("keine Datei");
    std::string inhalt;
    char puffer[65536];
    for (;;) {
        auto n = lesen(datei, puffer, sizeof puffer);
        if (!n) return n.fehlschlag();
        if (*n == 0) break;
        inhalt.append(puffer, *n);
    }
    return inhalt;
}

}  // namespace sys
