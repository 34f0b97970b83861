#pragma once
// The rename that never replaces, for every caller in src/system/linux.
#include "gemeinsam/ergebnis.h"

namespace sys {

// renameat2 with RENAME_NOREPLACE; fails with the system's refusal, EEXIST
// when something lies at the target. Where the file system lacks the flag
// (most FUSE servers answer EINVAL, old kernels ENOSYS) a hard link and the
// removal of the old name stand in; where that is refused too (folders, file
// systems without hard links) the target is looked at, links not followed,
// and a plain renameat follows.
gemeinsam::Status ohne_ersetzen_umbenennen(int von_ordner, char const* von, int nach_ordner,
                                           char const* nach);

// The same as a bare error number, 0 when renamed; only until its last caller
// takes the result above.
inline int renameat_ohne_ersetzen(int von_ordner, char const* von, int nach_ordner, char const* nach) {
    auto s = ohne_ersetzen_umbenennen(von_ordner, von, nach_ordner, nach);
    return s ? 0 : s.os();
}

}  // namespace sys
