#include "system/prozess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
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
    auto const& hier = gemeinsam::tmp_hier();
    timespec jetzt{};
    clock_gettime(CLOCK_REALTIME, &jetzt);
    while (dirent* e = readdir(d)) {
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        // Only a name of this host: another host's writer (a shared or synced
        // folder) has a pid this host does not know.
        auto wer = gemeinsam::tmp_herkunft(e->d_name);
        if (!wer || wer->wirt != hier.wirt) continue;
        bool frueher = wer->boot != hier.boot;
        if (!frueher) {
            // Only a writer known to be gone: a live one (or one we may not signal) is left alone.
            if (kill(static_cast<pid_t>(wer->pid), 0) == 0 || errno != ESRCH) continue;
        } else if (!gemeinsam::tmp_wirt_dauerhaft()) {
            continue;  // an earlier boot cannot be told from another host's
        }
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ich) continue;
        // No pid speaks for an earlier boot's writer: its file must at least be
        // older than a clock set right after the boot could make it look.
        if (frueher && jetzt.tv_sec - st.st_mtim.tv_sec < tmp_mindestalter_s) continue;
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
    struct stat st;
    if (fstat(wurzel, &st) != 0) {
        close(wurzel);
        return;
    }
    dev_t geraet = st.st_dev;
    verwaiste_tmp_entfernen_in(wurzel);
    ordner_durchlaufen(wurzel, ordner.native(), tiefe, nullptr, [geraet](int k, std::string const&) {
        // What is mounted below is not what the host wrote there.
        struct stat kst;
        if (fstat(k, &kst) != 0 || kst.st_dev != geraet) return false;
        verwaiste_tmp_entfernen_in(k);
        return true;
    });
}

gemeinsam::Ergebnis<std::uint64_t, int> geraet_ohne_link(std::filesystem::path const& ordner) {
    struct stat st;
    using E = gemeinsam::Ergebnis<std::uint64_t, int>;
    if (lstat(ordner.c_str(), &st) != 0) return E::fehler(errno);
    if (!S_ISDIR(st.st_mode)) return E::fehler(ENOTDIR);
    return static_cast<std::uint64_t>(st.st_dev);
}

}  // namespace sys
