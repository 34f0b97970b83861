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
#include "system/linux/verzeichnis.h"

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

void verwaiste_tmp_entfernen_in(Handle const& ordner) {
    auto d = Verzeichnis::oeffnen(Handle(openat(ordner.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!d) return;
    uid_t ich = getuid();
    auto const& hier = gemeinsam::tmp_hier();
    timespec jetzt{};
    clock_gettime(CLOCK_REALTIME, &jetzt);
    while (dirent* e = d->naechster()) {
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
        if (fstatat(d->fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ich) continue;
        // No pid speaks for an earlier boot's writer: its file must at least be
        // older than a clock set right after the boot could make it look.
        if (frueher && jetzt.tv_sec - st.st_mtim.tv_sec < tmp_mindestalter_s) continue;
        unlinkat(d->fd(), e->d_name, 0);
    }
}

void verwaiste_tmp_entfernen(std::filesystem::path const& ordner) {
    Handle h(open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!h) return;
    verwaiste_tmp_entfernen_in(h);
}

void verwaiste_tmp_entfernen_unter(std::filesystem::path const& ordner, unsigned tiefe) {
    Handle wurzel(open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!wurzel) return;
    struct stat st;
    if (fstat(wurzel.fd(), &st) != 0) return;
    dev_t geraet = st.st_dev;
    verwaiste_tmp_entfernen_in(wurzel);
    ordner_durchlaufen(std::move(wurzel), ordner.native(), tiefe, nullptr,
                       [geraet](Handle const& k, std::string const&) {
                           // What is mounted below is not what the host wrote there.
                           struct stat kst;
                           if (fstat(k.fd(), &kst) != 0 || kst.st_dev != geraet) return false;
                           verwaiste_tmp_entfernen_in(k);
                           return true;
                       });
}

gemeinsam::Ergebnis<std::uint64_t> geraet_ohne_link(std::filesystem::path const& ordner) {
    struct stat st;
    if (lstat(ordner.c_str(), &st) != 0) return gemeinsam::os_fehlschlag(errno);
    if (!S_ISDIR(st.st_mode)) return gemeinsam::os_fehlschlag(ENOTDIR);
    return static_cast<std::uint64_t>(st.st_dev);
}

}  // namespace sys
