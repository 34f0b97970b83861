#pragma once
// Shared-memory files sealed against every change: what one process hands the
// other cannot be altered while it is read. Built into the web-process
// extension as well, beside the handle.
#include <cstdint>
#include <string_view>

#include "system/handle.h"

namespace sys {

// An empty shared-memory file that can be sealed, closed on exec.
gemeinsam::Ergebnis<Handle> speicherdatei_anlegen(char const* name);
// No write, growth, shrinking or further seal any more.
gemeinsam::Status versiegeln(Handle const& datei);
// `bytes` in a new shared-memory file, sealed.
gemeinsam::Ergebnis<Handle> versiegelt(char const* name, std::string_view bytes);
// A descriptor of its own on the same open file, closed on exec.
gemeinsam::Ergebnis<Handle> doppeln(int fd);
// The size of a file sealed against writes, growth and shrinking; a file that
// is not sealed so fails with no system number (`os()` 0).
gemeinsam::Ergebnis<std::uint64_t> versiegelte_groesse(Handle const& datei);

}  // namespace sys
