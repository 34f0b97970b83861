#pragma once
// Names of host temporaries as a writer of this host (or another) makes them,
// and file ages a sweep can take.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "gemeinsam/datei.h"

namespace test {

// A temporary name of this host and boot for `pid`; `boot` and `wirt`
// replace the keys to name an earlier boot or another host.
inline std::string tmp_von(pid_t pid, std::uint64_t n, std::string boot = {}, std::string wirt = {}) {
    gemeinsam::TmpHerkunft wer = gemeinsam::tmp_hier();
    wer.pid = static_cast<std::uint32_t>(pid);
    if (!boot.empty()) wer.boot = boot;
    if (!wirt.empty()) wer.wirt = wirt;
    return gemeinsam::tmp_name(wer, n);
}

// Sets the file's modification time an hour back (links not followed).
inline void veralten(std::filesystem::path const& p) {
    timespec t[2];
    t[0].tv_sec = t[1].tv_sec = ::time(nullptr) - 3600;
    t[0].tv_nsec = t[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

}  // namespace test
