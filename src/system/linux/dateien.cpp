/*
 * Works with folders through a move-only handle that owns its descriptor and closes it exactly
 * once, listing entries with their types and describing single entries by name. Also writes new
 * files exclusively, reports the process number and program path, and tells whether a path lies on
 * a network file system: first by the mount table's type for the path's device, then by the statfs
 * magic number when the device is not listed there.
 */
#include "system/dateien.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace sys {

namespace {

Eintragsart art_aus_modus(mode_t modus) {
    if (S_ISDIR(modus)) return Eintragsart::ordner;
    if (S_ISLNK(modus)) return Eintragsart::link;
    if (S_ISREG(modus)) return Eintragsart::datei;
    return Eintragsart::sonstiges;
}

// closedir also closes the descriptor handed to fdopendir.
struct Verzeichnisstrom {
    DIR* d = nullptr;
    ~Verzeichnisstrom() {
        if (d) closedir(d);
    }
};

}  // namespace

// Links in the path are followed; failure only yields nullopt.
std::optional<Ordnerhandle> Ordnerhandle::oeffnen(Pfad const& pfad) {
    int fd = ::open(pfad.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return Ordnerhandle(fd);
}

// The moved-from handle gets -1, so its destructor closes nothing.
Ordnerhandle::Ordnerhandle(Ordnerhandle&& anderer) noexcept : fd_(anderer.fd_) { anderer.fd_ = -1; }

Ordnerhandle& Ordnerhandle::operator=(Ordnerhandle&& anderer) noexcept {
    if (this != &anderer) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = anderer.fd_;
        anderer.fd_ = -1;
    }
    return *this;
}

Ordnerhandle::~Ordnerhandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<Ordnerhandle> Ordnerhandle::unterordner(std::string const& name) const {
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return Ordnerhandle(fd);
}

// Returns false only when the folder cannot be opened. Once listing starts it returns true,
// whether it ended at the last entry, on a read error or because `je` returned false.
bool Ordnerhandle::auflisten(std::function<bool(Ordnereintrag const&)> const& je) const {
    // A fresh open of "." has its own read position, so a handle can be listed twice.
    int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    Verzeichnisstrom strom;
    strom.d = ::fdopendir(fd);
    // fdopendir did not take the descriptor, so it is closed here.
    if (!strom.d) {
        ::close(fd);
        return false;
    }
    while (true) {
        errno = 0;
        dirent* e = ::readdir(strom.d);
        if (!e) break;
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        Eintragsart art;
        switch (e->d_type) {
            case DT_DIR: art = Eintragsart::ordner; break;
            case DT_LNK: art = Eintragsart::link; break;
            case DT_REG: art = Eintragsart::datei; break;
            case DT_UNKNOWN: {
                struct stat st;
                // An entry whose type cannot be read, such as one removed meanwhile, is skipped.
                if (::fstatat(::dirfd(strom.d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                art = art_aus_modus(st.st_mode);
                break;
            }
            default: art = Eintragsart::sonstiges; break;
        }
        if (!je(Ordnereintrag{std::string(name), art})) break;
    }
    return true;
}

std::optional<Attribute> Ordnerhandle::attribute(std::string const& name) const {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    // Linux file systems keep no placeholder files: nothing is ever offloaded.
    return Attribute{art_aus_modus(st.st_mode), static_cast<std::uint64_t>(st.st_size), false};
}

// The file is created 0600 and must not exist yet. Short writes continue from where they stopped,
// and a failing close also counts as failure.
bool exklusiv_schreiben(Pfad const& pfad, std::string_view bytes) {
    int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

unsigned long prozessnummer() { return static_cast<unsigned long>(::getpid()); }

std::optional<Pfad> programmpfad() {
    std::error_code ec;
    Pfad p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

bool netz_dateisystem(std::string_view typ) {
    static constexpr std::array<std::string_view, 17> netz = {
        "nfs",        "nfs4",         "cifs",           "smb3",          "smbfs",      "ncpfs",
        "ncp",        "afs",          "coda",           "ceph",          "glusterfs",  "lustre",
        "davfs",      "fuse.sshfs",   "fuse.smbnetfs",  "fuse.glusterfs", "fuse.curlftpfs",
    };
    for (auto n : netz)
        if (typ == n) return true;
    return false;
}

// Example line: "36 35 98:0 /a /b rw master:1 - ext3 /dev/root rw". f[2] matches "98:0", and since
// the optional fields vary in number, the field after "-" (here "ext3") is searched for from index
// 6.
std::optional<std::string> mounttyp(std::string_view mountinfo, unsigned major, unsigned minor) {
    std::string const geraet = std::to_string(major) + ":" + std::to_string(minor);
    std::istringstream zeilen{std::string(mountinfo)};
    std::string zeile;
    while (std::getline(zeilen, zeile)) {
        // id parent major:minor root mountpoint options [optional…] - type source superoptions
        std::istringstream felder(zeile);
        std::vector<std::string> f;
        for (std::string s; felder >> s;) f.push_back(s);
        if (f.size() < 8 || f[2] != geraet) continue;
        for (std::size_t i = 6; i + 1 < f.size(); ++i)
            if (f[i] == "-") return f[i + 1];
    }
    return std::nullopt;
}

bool netzlaufwerk(Pfad const& pfad) {
    struct stat st;
    // stat follows links, so the device is that of the final target.
    if (::stat(pfad.c_str(), &st) != 0) return false;
    std::ifstream datei("/proc/self/mountinfo");
    if (datei) {
        std::stringstream inhalt;
        inhalt << datei.rdbuf();
        // A type found in the table decides on its own; statfs is not consulted.
        if (auto typ = mounttyp(inhalt.str(), ::major(st.st_dev), ::minor(st.st_dev))) return netz_dateisystem(*typ);
    }
    // Not in the mount table (btrfs subvolumes report their own device): the magic number.
    struct statfs fs;
    if (::statfs(pfad.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x73757245:  // CODA
        case 0x5346414F:  // AFS
        case 0x6B414653:  // kAFS
        case 0x00C36400:  // CEPH
        case 0x564C:      // NCP
            return true;
        default: return false;
    }
}

}  // namespace sys
