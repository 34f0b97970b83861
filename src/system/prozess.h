#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace sys {

// This process's id.
std::uint32_t prozess_id();
// The running executable's path.
std::optional<std::filesystem::path> programmpfad();
// Removes from `ordner` (not below it) the host's temporary files
// (".lorvo-tmp-<pid>-<n>") that are regular files of this user and whose
// writer process no longer exists; a live or unknown writer's file stays.
// A folder that is itself a link is not swept.
void verwaiste_tmp_entfernen(std::filesystem::path const& ordner);
// The same in `ordner` and every folder below it, walked through folder
// handles, links never followed (at most `tiefe` levels down).
void verwaiste_tmp_entfernen_unter(std::filesystem::path const& ordner, unsigned tiefe);

}  // namespace sys
