#include "system/ersetzen.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gemeinsam/datei.h"

namespace sys {

namespace {

struct Deskriptor {
    int fd = -1;
    explicit Deskriptor(int f) : fd(f) {}
    ~Deskriptor() {
        if (fd >= 0) ::close(fd);
    }
    Deskriptor(Deskriptor const&) = delete;
    Deskriptor& operator=(Deskriptor const&) = delete;
};

gemeinsam::Fehlschlag os(int code) { return gemeinsam::fehlschlag(gemeinsam::os_fehler(code)); }

}  // namespace

gemeinsam::Status datei_ersetzen(std::filesystem::path const& ziel, std::string_view bytes) {
    std::filesystem::path ordner = ziel.parent_path();
    if (ordner.empty()) ordner = ".";
    Deskriptor dir(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return os(errno);
    std::string const name = ziel.filename().string();

    std::string tmp;
    int fd = -1;
    for (int versuch = 0; fd < 0 && versuch < 100; ++versuch) {
        tmp = gemeinsam::tmp_name();
        fd = ::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return os(errno);
    }
    if (fd < 0) return os(EEXIST);
    Deskriptor datei(fd);

    auto aufgeben = [&](int code) {
        ::unlinkat(dir.fd, tmp.c_str(), 0);
        return os(code);
    };
    // A file being replaced keeps who may read it; set-id and sticky bits
    // never carry over to bytes the page sent.
    struct stat alt;
    if (::fstatat(dir.fd, name.c_str(), &alt, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(alt.st_mode))
        ::fchmod(datei.fd, alt.st_mode & 0777);

    std::size_t geschrieben = 0;
    while (geschrieben < bytes.size()) {
        ssize_t n = ::write(datei.fd, bytes.data() + geschrieben, bytes.size() - geschrieben);
        if (n < 0) {
            if (errno == EINTR) continue;
            return aufgeben(errno);
        }
        geschrieben += static_cast<std::size_t>(n);
    }
    if (::fsync(datei.fd) != 0) return aufgeben(errno);
    if (::renameat(dir.fd, tmp.c_str(), dir.fd, name.c_str()) != 0) return aufgeben(errno);
    ::fsync(dir.fd);
    return gemeinsam::erfolg();
}

}  // namespace sys
