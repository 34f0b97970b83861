#pragma once
#include <filesystem>
#include <optional>
#include <cstdint>

namespace sys {

// This process's id.
std::uint32_t prozess_id();
// The running executable's path.
std::optional<std::filesystem::path> programmpfad();
// Removes from `ordner` (not below it) the host's temporary files
// (".lorvo-tmp-<pid>-<n>") that belong to this user and whose writer process
// no longer exists; a live or unknown writer's file stays.
void verwaiste_tmp_entfernen(std::filesystem::path const& ordner);

}  // namespace sys
