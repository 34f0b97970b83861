#pragma once
#include <filesystem>
#include <optional>
#include <cstdint>

namespace sys {

// This process's id.
std::uint32_t prozess_id();
// The running executable's path.
std::optional<std::filesystem::path> programmpfad();

}  // namespace sys
