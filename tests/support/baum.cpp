/*
 * Writes, reads and inspects small file trees. abbild walks a folder and fills one Knoten per
 * entry through lesen, mtime_ns and rechte, which use lstat so links are not followed.
 * ZuLangerEintrag keeps a handle on its deepest folder, so its file can be made and removed even
 * though its full path is too long.
 */
#include "support/baum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test {

// With PATH_MAX 4096, 200-byte folders are added while one more still fits below 4076, then a last
// folder brings the folder path to exactly 4076 bytes; the slash and 40-byte name make the file's
// path 4117 bytes, past the limit.
ZuLangerEintrag::ZuLangerEintrag(fs::path const& unter) : ordner_(unter), name_(40, 'f') {
    while (ordner_.native().size() + 1 + 200 < PATH_MAX - 20) ordner_ /= std::string(200, 'd');
    ordner_ /= std::string(PATH_MAX - 20 - ordner_.native().size() - 1, 'e');
    fs::create_directories(ordner_);
    ordner_fd_ = ::open(ordner_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = ordner_fd_ < 0 ? -1 : ::openat(ordner_fd_, name_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("ZuLangerEintrag: " + ordner_.string());
    ::close(fd);
}

ZuLangerEintrag::~ZuLangerEintrag() {
    if (ordner_fd_ < 0) return;
    // Removing by path would fail on the very limit the file is made to pass.
    ::unlinkat(ordner_fd_, name_.c_str(), 0);
    ::close(ordner_fd_);
}

void schreiben(fs::path const& pfad, std::string const& bytes) {
    fs::create_directories(pfad.parent_path());
    std::ofstream aus(pfad, std::ios::binary | std::ios::trunc);
    aus << bytes;
    if (!aus) throw std::runtime_error("schreiben: " + pfad.string());
}

std::string lesen(fs::path const& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    if (!ein) throw std::runtime_error("lesen: " + pfad.string());
    std::ostringstream s;
    s << ein.rdbuf();
    return s.str();
}

std::int64_t mtime_ns(fs::path const& pfad) {
    struct stat st;
    // A missing entry and an overlong path both answer -1.
    if (::lstat(pfad.c_str(), &st) != 0) return -1;
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void mtime_setzen(fs::path const& pfad, std::int64_t ns) {
    struct timespec t[2];
    t[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is; only the modification time is set, on a link
    // itself rather than on its target.
    t[0].tv_nsec = UTIME_OMIT;
    t[1].tv_sec = ns / 1000000000;
    t[1].tv_nsec = ns % 1000000000;
    if (::utimensat(AT_FDCWD, pfad.c_str(), t, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat: " + pfad.string());
}

unsigned rechte(fs::path const& pfad) {
    struct stat st;
    if (::lstat(pfad.c_str(), &st) != 0) return 0;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type; a failed lstat
    // answers 0, the same as a file with mode 0.
    return st.st_mode & 07777;
}

std::string muster(std::size_t laenge, unsigned saat) {
    std::string s(laenge, '\0');
    // The same seed always gives the same bytes; seed 0 starts the xorshift state at 1, since a
    // zero state would stay zero.
    std::uint32_t x = saat * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return s;
}

std::map<std::string, Knoten> abbild(fs::path const& wurzel) {
    std::map<std::string, Knoten> ergebnis;
    for (auto& e : fs::recursive_directory_iterator(wurzel)) {
        auto rel = e.path().lexically_relative(wurzel).generic_string();
        auto s = e.symlink_status();
        // Folders, FIFOs and other kinds keep mtime and rechte at 0, so comparing two snapshots
        // ignores their times and modes; an unreadable file makes lesen throw.
        Knoten k{'?', {}, 0, 0};
        if (fs::is_symlink(s))
            k = {'l', fs::read_symlink(e.path()).string(), 0, 0};
        else if (fs::is_directory(s))
            k.art = 'd';
        else if (fs::is_regular_file(s))
            k = {'f', lesen(e.path()), mtime_ns(e.path()), rechte(e.path())};
        else if (fs::is_fifo(s))
            k.art = 'p';
        ergebnis[rel] = k;
    }
    return ergebnis;
}

}  // namespace test
