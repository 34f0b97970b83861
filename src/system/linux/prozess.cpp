#include "system/prozess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "gemeinsam/datei.h"
#include "system/linux/aufraeumen.h"
#include "system/linux/ordnerlauf.h"

namespace sys {

std::uint32_t prozess_id() {
    return static_cast<std::uint32_t>(::getpid());
}

std::optional<std::filesystem::path> programmpfad() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

void verwaiste_tmp_entfernen_in(int ordner) {
    int fd = openat(ordner, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    uid_t ich = getuid();
    while (dirent* e = readdir(d)) {
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        auto pid = gemeinsam::tmp_prozess(e->d_name);
        if (!pid) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ich) continue;
        // Only a writer known to be gone: a live one (or one we may not signal) is left alone.
        if (kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
        unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

void verwaiste_tmp_entfernen(std::filesystem::path const& ordner) {
    int fd = open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    verwaiste_tmp_entfernen_in(fd);
    close(fd);
}

void verwaiste_tmp_entfernen_unter(std::filesystem::path const& ordner, unsigned tiefe) {
    int wurzel = open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (wurzel < 0) return;
    verwaiste_tmp_entfernen_in(wurzel);
    ordner_durchlaufen(wurzel, ordner.native(), tiefe, nullptr, [](int k, std::string const&) {
        verwaiste_tmp_entfernen_in(k);
        return true;
    });
}

}  // namespace sys
