#include "system/prozess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "gemeinsam/datei.h"

namespace sys {

std::uint32_t prozess_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::filesystem::path> programmpfad() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

void verwaiste_tmp_entfernen(std::filesystem::path const& ordner) {
    DIR* d = opendir(ordner.c_str());
    if (!d) return;
    uid_t ich = getuid();
    while (dirent* e = readdir(d)) {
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

}  // namespace sys
