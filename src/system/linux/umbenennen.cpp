#include "system/linux/umbenennen.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <unistd.h>

namespace sys {

gemeinsam::Status ohne_ersetzen_umbenennen(int von_ordner, char const* von, int nach_ordner,
                                           char const* nach) {
    using gemeinsam::os_fehlschlag;
    if (renameat2(von_ordner, von, nach_ordner, nach, RENAME_NOREPLACE) == 0) return gemeinsam::erfolg();
    int e = errno;
    if (e != EINVAL && e != ENOSYS) return os_fehlschlag(e);
    // A second name fails on anything that exists, so it never replaces.
    if (linkat(von_ordner, von, nach_ordner, nach, 0) == 0) {
        if (unlinkat(von_ordner, von, 0) != 0) return os_fehlschlag(errno);
        return gemeinsam::erfolg();
    }
    if (errno == EEXIST) return os_fehlschlag(EEXIST);
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS)
        return os_fehlschlag(errno);
    // Folders, or no hard links at all: only a look can keep the target; a
    // name made between the look and the rename is replaced.
    struct stat st;
    if (fstatat(nach_ordner, nach, &st, AT_SYMLINK_NOFOLLOW) == 0) return os_fehlschlag(EEXIST);
    if (errno != ENOENT) return os_fehlschlag(errno);
    if (renameat(von_ordner, von, nach_ordner, nach) != 0) return os_fehlschlag(errno);
    return gemeinsam::erfolg();
}

}  // namespace sys
