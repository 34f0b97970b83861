#pragma once
// The rename that never replaces, for every caller in src/system/linux.

namespace sys {

// renameat2 with RENAME_NOREPLACE; 0 or the error number, EEXIST when
// something lies at the target. Where the file system lacks the flag (most
// FUSE servers answer EINVAL, old kernels ENOSYS) a hard link and the
// removal of the old name stand in; where that is refused too (folders, file
// systems without hard links) the target is looked at, links not followed,
// and a plain renameat follows.
int renameat_ohne_ersetzen(int von_ordner, char const* von, int nach_ordner, char const* nach);

}  // namespace sys
