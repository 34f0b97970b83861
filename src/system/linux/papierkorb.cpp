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
    return gemeinsam::os_fehlschlag(code, vorsatz + gemeinsam::os_fehler(code));
}

// A trash folder that another user owns or may look into: the items there
// would be theirs to read or take. Refused, never repaired.
gemeinsam::Fehlschlag nicht_privat(std::string const& ordner) {
    return gemeinsam::fehlschlag(vorsatz + ("Der Ordner „" + ordner +
                                            "“ gehört nicht dir oder ist für andere zugänglich; "
                                            "das Objekt bleibt, wo es ist"));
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

gemeinsam::Ergebnis<Lage> lage(int fd, char const* name) {
    struct statx sx;
    int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
    if (statx(fd, name, flags, STATX_INO | STATX_MNT_ID, &sx) != 0) return os(errno);
    Lage l;
    l.geraet = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    l.inode = sx.stx_ino;
    l.mit_mount = (sx.stx_mask & STATX_MNT_ID) != 0;
    l.mount = sx.stx_mnt_id;
    return l;
}

bool gleicher_mount(Lage const& a, Lage const& b) {
    return a.geraet == b.geraet && (!a.mit_mount || !b.mit_mount || a.mount == b.mount);
}

// A folder of the trash inside `eltern`, made private when missing and never
// reached through a link. It must belong to this user and give no one else
// any access; otherwise `nicht_privat`, with its name.
gemeinsam::Ergebnis<Handle> trash_ordner(int eltern, char const* name) {
    Handle h(openat(eltern, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!h && errno == ENOENT) {
        if (mkdirat(eltern, name, 0700) != 0 && errno != EEXIST) return os(errno);
        h = Handle(openat(eltern, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!h) return os(errno);
    struct stat st;
    if (fstat(h.fd(), &st) != 0) return os(errno);
    if (st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return nicht_privat(echter_pfad(h.fd()).value_or(name));
    return h;
}

struct Korb {
    Handle files, info;
};

gemeinsam::Ergebnis<Korb> korb_oeffnen(int basis) {
    auto files = trash_ordner(basis, "files");
    if (!files) return files.fehlschlag();
    auto info = trash_ordner(basis, "info");
    if (!info) return info.fehlschlag();
    return Korb{std::move(*files), std::move(*info)};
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
// item itself; the info goes again when the move fails. Fails with the
// error of the move (EXDEV: another trash may take it).
gemeinsam::Status hineinlegen(Handle const& eltern, std::string const& name, Korb const& k,
                              std::string const& pfad) {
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
            return os(errno);
        }
        Handle datei(fd);
        if (auto w = alles_schreiben(datei, inhalt); !w) {
            unlinkat(k.info.fd(), info_name.c_str(), 0);
            return os(w.os());
        }
        datei = Handle();
        auto gelegt = ohne_ersetzen_umbenennen(eltern.fd(), name.c_str(), k.files.fd(), kandidat.c_str());
        if (gelegt) return gemeinsam::erfolg();
        unlinkat(k.info.fd(), info_name.c_str(), 0);
        if (gelegt.os() != EEXIST) return os(gelegt.os());
    }
    return os(EEXIST);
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

gemeinsam::Ergebnis<Korb> heimkorb(Pfad const& daten) {
    Handle basis(open(daten.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!basis && errno == ENOENT) {
        // The data home with its missing ancestors, as the base-directory rules make it.
        Pfad teil;
        for (auto const& t : daten) {
            teil /= t;
            if (mkdir(teil.c_str(), 0700) != 0 && errno != EEXIST) return os(errno);
        }
        basis = Handle(open(daten.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!basis) return os(errno);
    auto korb = trash_ordner(basis.fd(), "Trash");
    if (!korb) return korb.fehlschlag();
    return korb_oeffnen(korb->fd());
}

// The mount's top folder, walked up from `eltern` through "..", and how many
// steps lie between.
gemeinsam::Ergebnis<Handle> mount_spitze(Handle const& eltern, std::size_t& tiefe) {
    Handle jetzt(openat(eltern.fd(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!jetzt) return os(errno);
    auto start = lage(jetzt.fd(), "");
    if (!start) return start.fehlschlag();
    Lage hier = *start;
    tiefe = 0;
    for (;;) {
        Handle oben(openat(jetzt.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!oben) return os(errno);
        auto da = lage(oben.fd(), "");
        if (!da) return da.fehlschlag();
        if (!gleicher_mount(hier, *da) || (da->inode == hier.inode && da->geraet == hier.geraet)) break;
        jetzt = std::move(oben);
        hier = *da;
        if (++tiefe > 4096) return os(ELOOP);
    }
    return jetzt;
}

// $topdir/.Trash/$uid when the admin made .Trash (a folder with the sticky
// bit, not a link), else $topdir/.Trash-$uid.
gemeinsam::Ergebnis<Korb> mountkorb(Handle const& spitze) {
    std::string const uid = std::to_string(getuid());
    struct stat st;
    if (fstatat(spitze.fd(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX)) {
        Handle geteilt(openat(spitze.fd(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat offen;
        if (geteilt && fstat(geteilt.fd(), &offen) == 0 && (offen.st_mode & S_ISVTX)) {
            // One that fails its checks is passed over for .Trash-$uid.
            if (auto eigen = trash_ordner(geteilt.fd(), uid.c_str()))
                if (auto k = korb_oeffnen(eigen->fd())) return k;
        }
    }
    auto eigen = trash_ordner(spitze.fd(), (".Trash-" + uid).c_str());
    if (!eigen) return eigen.fehlschlag();
    return korb_oeffnen(eigen->fd());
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
    auto item = lage(eltern.fd(), name.c_str());
    if (!item) return item.fehlschlag();
    // The item where the checked handle reaches it, not where a link in the
    // caller's path pointed: restoring puts it back there.
    auto ordner = echter_pfad(eltern.fd());
    std::string const echt = ordner ? (*ordner == "/" ? "/" + name : *ordner + "/" + name) : ort.string();

    auto daten = daten_basis();
    if (daten) {
        auto geraet = heim_geraet(*daten);
        if (geraet && *geraet == item->geraet) {
            auto k = heimkorb(*daten);
            if (!k) return k.fehlschlag();
            auto s = hineinlegen(eltern, name, *k, echt);
            if (s) return s;
            // Same device, other mount (a bind mount): the mount's own trash may take it.
            if (s.os() != EXDEV) return s;
        }
    }

    std::size_t tiefe = 0;
    auto spitze = mount_spitze(eltern, tiefe);
    if (!spitze) return spitze.fehlschlag();
    // What lies on a file system kept in memory is gone at the next start.
    struct statfs fs;
    if (fstatfs(spitze->fd(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC))
        return gemeinsam::fehlschlag(std::string(vorsatz) +
                                     "Auf einem Dateisystem im Arbeitsspeicher gibt es keinen Papierkorb");
    auto k = mountkorb(*spitze);
    if (!k) return k.fehlschlag();
    // Paths below the top are relative to it, so the trash moves with the disk.
    auto oben = echter_pfad(spitze->fd());
    auto rel = ordner && oben ? unter_spitze(echt, *oben) : std::nullopt;
    return hineinlegen(eltern, name, *k, rel ? *rel : echt);
}

gemeinsam::Status in_papierkorb(Pfad const& pfad) {
    Pfad name = pfad.filename();
    if (name.empty() || name == "." || name == "..") return os(EINVAL);
    Handle eltern(open(pfad.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!eltern) return os(errno);
    return in_papierkorb(eltern, name.string(), pfad);
}

}  // namespace sys
