#include "system/papierkorb.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "gemeinsam/datei.h"
#include "system/linux/umbenennen.h"
#include "system/ordner.h"

namespace sys {

namespace {

constexpr char const* vorsatz = "Papierkorb: ";

gemeinsam::Fehlschlag os(int code) {
    return gemeinsam::fehlschlag(vorsatz + gemeinsam::os_fehler(code));
}

// A trash folder that another user owns or may look into: the items there
// would be theirs to read or take. Refused, never repaired.
constexpr int nicht_privat = -1;

// The first trash folder refused as not private, for the text.
struct Ablehnung {
    std::string ordner;
};

gemeinsam::Fehlschlag fehler(int code, Ablehnung const& ab) {
    if (code == nicht_privat)
        return gemeinsam::fehlschlag(vorsatz + ("Der Ordner „" + ab.ordner +
                                                "“ gehört nicht dir oder ist für andere zugänglich; "
                                                "das Objekt bleibt, wo es ist"));
    return os(code);
}

// The path an open folder has now, as the kernel resolved it.
std::optional<std::string> echter_pfad(int fd) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    std::string pfad(4096, '\0');
    ssize_t n = readlink(proc, pfad.data(), pfad.size());
    if (n <= 0 || std::size_t(n) >= pfad.size() || pfad[0] != '/') return std::nullopt;
    pfad.resize(std::size_t(n));
    return pfad;
}

// Where an item lies: its device and, where the kernel tells, its mount.
struct Lage {
    dev_t geraet = 0;
    ino_t inode = 0;
    std::uint64_t mount = 0;
    bool mit_mount = false;
};

int lage(int fd, char const* name, Lage& l) {
    struct statx sx;
    int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
    if (statx(fd, name, flags, STATX_INO | STATX_MNT_ID, &sx) != 0) return errno;
    l.geraet = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    l.inode = sx.stx_ino;
    l.mit_mount = (sx.stx_mask & STATX_MNT_ID) != 0;
    l.mount = sx.stx_mnt_id;
    return 0;
}

bool gleicher_mount(Lage const& a, Lage const& b) {
    return a.geraet == b.geraet && (!a.mit_mount || !b.mit_mount || a.mount == b.mount);
}

// A folder of the trash inside `eltern`, made private when missing and never
// reached through a link. It must belong to this user and give no one else
// any access; otherwise `nicht_privat`, with its name in `ab`.
int trash_ordner(int eltern, char const* name, Handle& aus, Ablehnung& ab) {
    int fd = openat(eltern, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (mkdirat(eltern, name, 0700) != 0 && errno != EEXIST) return errno;
        fd = openat(eltern, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return errno;
    Handle h(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    if (st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        if (ab.ordner.empty()) ab.ordner = echter_pfad(fd).value_or(name);
        return nicht_privat;
    }
    aus = std::move(h);
    return 0;
}

struct Korb {
    Handle files, info;
};

int korb_oeffnen(int basis, Korb& k, Ablehnung& ab) {
    if (int e = trash_ordner(basis, "files", k.files, ab)) return e;
    return trash_ordner(basis, "info", k.info, ab);
}

// The .trashinfo path: percent-encoded, "/" and the unreserved characters kept.
std::string kodiert(std::string const& pfad) {
    static char const hex[] = "0123456789ABCDEF";
    std::string aus;
    for (unsigned char c : pfad) {
        bool frei = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (frei) {
            aus.push_back(static_cast<char>(c));
        } else {
            aus += '%';
            aus += hex[c >> 4];
            aus += hex[c & 15];
        }
    }
    return aus;
}

std::string loeschzeit() {
    time_t jetzt = time(nullptr);
    struct tm t;
    localtime_r(&jetzt, &t);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
    return text;
}

// The trash name's stem: the item's own name, cut (at a character) so that
// "<stem>.<n>.trashinfo" still is a valid name.
std::string stamm(std::string const& name) {
    constexpr std::size_t platz = 255 - std::string_view(".trashinfo").size() - 12;
    if (name.size() <= platz) return name;
    std::size_t n = platz;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

// The info first, created exclusively so that it claims the name, then the
// item itself; the info goes again when the move fails. 0, or the error of
// the move (EXDEV: another trash may take it).
int hineinlegen(Handle const& eltern, std::string const& name, Korb const& k, std::string const& pfad) {
    std::string const inhalt =
        "[Trash Info]\nPath=" + kodiert(pfad) + "\nDeletionDate=" + loeschzeit() + "\n";
    std::string const s = stamm(name);
    thread_local std::mt19937 zufall{std::random_device{}()};
    for (unsigned versuch = 1; versuch < 200; ++versuch) {
        // name, name.2, name.3, then a random number: a trash full of equal
        // names costs no more than a few tries.
        std::uint32_t n =
            versuch <= 3 ? versuch : std::uniform_int_distribution<std::uint32_t>(4, 999999999)(zufall);
        std::string kandidat = n == 1 ? s : s + "." + std::to_string(n);
        std::string info_name = kandidat + ".trashinfo";
        int fd = openat(k.info.fd(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        Handle datei(fd);
        if (auto w = alles_schreiben(datei, inhalt); !w) {
            unlinkat(k.info.fd(), info_name.c_str(), 0);
            return w.os();
        }
        datei = Handle();
        int e = renameat_ohne_ersetzen(eltern.fd(), name.c_str(), k.files.fd(), kandidat.c_str());
        if (e == 0) return 0;
        unlinkat(k.info.fd(), info_name.c_str(), 0);
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

// The deepest folder of the data home that exists: its device decides
// whether the home trash serves an item.
std::optional<dev_t> heim_geraet(Pfad pfad) {
    for (;;) {
        struct stat st;
        if (::stat(pfad.c_str(), &st) == 0) return st.st_dev;
        if (!pfad.has_relative_path()) return std::nullopt;
        pfad = pfad.parent_path();
    }
}

int heimkorb(Pfad const& daten, Korb& k, Ablehnung& ab) {
    Handle basis(open(daten.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!basis && errno == ENOENT) {
        // The data home with its missing ancestors, as the base-directory rules make it.
        Pfad teil;
        for (auto const& t : daten) {
            teil /= t;
            if (mkdir(teil.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        }
        basis = Handle(open(daten.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!basis) return errno;
    Handle korb;
    if (int e = trash_ordner(basis.fd(), "Trash", korb, ab)) return e;
    return korb_oeffnen(korb.fd(), k, ab);
}

// The mount's top folder, walked up from `eltern` through "..", and how many
// steps lie between.
int mount_spitze(Handle const& eltern, Handle& spitze, std::size_t& tiefe) {
    Handle jetzt(openat(eltern.fd(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!jetzt) return errno;
    Lage hier;
    if (int e = lage(jetzt.fd(), "", hier)) return e;
    tiefe = 0;
    for (;;) {
        Handle oben(openat(jetzt.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!oben) return errno;
        Lage da;
        if (int e = lage(oben.fd(), "", da)) return e;
        if (!gleicher_mount(hier, da) || (da.inode == hier.inode && da.geraet == hier.geraet)) break;
        jetzt = std::move(oben);
        hier = da;
        if (++tiefe > 4096) return ELOOP;
    }
    spitze = std::move(jetzt);
    return 0;
}

// $topdir/.Trash/$uid when the admin made .Trash (a folder with the sticky
// bit, not a link), else $topdir/.Trash-$uid.
int mountkorb(Handle const& spitze, Korb& k, Ablehnung& ab) {
    std::string const uid = std::to_string(getuid());
    struct stat st;
    if (fstatat(spitze.fd(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX)) {
        Handle geteilt(openat(spitze.fd(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat offen;
        if (geteilt && fstat(geteilt.fd(), &offen) == 0 && (offen.st_mode & S_ISVTX)) {
            // One that fails its checks is passed over for .Trash-$uid.
            Handle eigen;
            Ablehnung still;
            if (trash_ordner(geteilt.fd(), uid.c_str(), eigen, still) == 0 &&
                korb_oeffnen(eigen.fd(), k, still) == 0)
                return 0;
        }
    }
    Handle eigen;
    if (int e = trash_ordner(spitze.fd(), (".Trash-" + uid).c_str(), eigen, ab)) return e;
    return korb_oeffnen(eigen.fd(), k, ab);
}

// `pfad` relative to the mount's top `spitze` (both as the kernel resolved
// them); none when it does not lie below it.
std::optional<std::string> unter_spitze(std::string const& pfad, std::string const& spitze) {
    if (spitze == "/") return pfad.size() > 1 ? std::optional<std::string>(pfad.substr(1)) : std::nullopt;
    if (pfad.size() <= spitze.size() + 1 || pfad.compare(0, spitze.size(), spitze) != 0 ||
        pfad[spitze.size()] != '/')
        return std::nullopt;
    return pfad.substr(spitze.size() + 1);
}

}  // namespace

gemeinsam::Status in_papierkorb(Handle const& eltern, std::string const& name, Pfad const& ort) {
    Lage item;
    if (int e = lage(eltern.fd(), name.c_str(), item)) return os(e);
    // The item where the checked handle reaches it, not where a link in the
    // caller's path pointed: restoring puts it back there.
    auto ordner = echter_pfad(eltern.fd());
    std::string const echt = ordner ? (*ordner == "/" ? "/" + name : *ordner + "/" + name) : ort.string();
    Ablehnung ab;

    auto daten = daten_basis();
    if (daten) {
        auto geraet = heim_geraet(*daten);
        if (geraet && *geraet == item.geraet) {
            Korb k;
            if (int e = heimkorb(*daten, k, ab)) return fehler(e, ab);
            int e = hineinlegen(eltern, name, k, echt);
            if (e == 0) return gemeinsam::erfolg();
            // Same device, other mount (a bind mount): the mount's own trash may take it.
            if (e != EXDEV) return os(e);
        }
    }

    Handle spitze;
    std::size_t tiefe = 0;
    if (int e = mount_spitze(eltern, spitze, tiefe)) return os(e);
    // What lies on a file system kept in memory is gone at the next start.
    struct statfs fs;
    if (fstatfs(spitze.fd(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC))
        return gemeinsam::fehlschlag(std::string(vorsatz) +
                                     "Auf einem Dateisystem im Arbeitsspeicher gibt es keinen Papierkorb");
    Korb k;
    if (int e = mountkorb(spitze, k, ab)) return fehler(e, ab);
    // Paths below the top are relative to it, so the trash moves with the disk.
    auto oben = echter_pfad(spitze.fd());
    auto rel = ordner && oben ? unter_spitze(echt, *oben) : std::nullopt;
    if (int e = hineinlegen(eltern, name, k, rel ? *rel : echt)) return os(e);
    return gemeinsam::erfolg();
}

gemeinsam::Status in_papierkorb(Pfad const& pfad) {
    Pfad name = pfad.filename();
    if (name.empty() || name == "." || name == "..") return os(EINVAL);
    Handle eltern(open(pfad.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!eltern) return os(errno);
    return in_papierkorb(eltern, name.string(), pfad);
}

}  // namespace sys
