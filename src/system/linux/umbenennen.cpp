#include "system/linux/umbenennen.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <unistd.h>

namespace sys {

int renameat_ohne_ersetzen(int von_ordner, char const* von, int nach_ordner, char const* nach) {
    if (renameat2(von_ordner, von, nach_ordner, nach, RENAME_NOREPLACE) == 0) return 0;
    int e = errno;
    if (e != EINVAL && e != ENOSYS) return e;
    // A second name fails on anything that exists, so it never replaces.
    if (linkat(von_ordner, von, nach_ordner, nach, 0) == 0) {
        if (unlinkat(von_ordner, von, 0) != 0) return errno;
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return errno;
    // Folders, or no hard links at all: only a look can keep the target; a
    // name made between the look and the rename is replaced.
    struct stat st;
    if (fstatat(nach_ordner, nach, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    if (renameat(von_ordner, von, nach_ordner, nach) != 0) return errno;
    return 0;
}

}  // namespace sys
