#pragma once
// Writing a user's file in one step.
#include <filesystem>
#include <string_view>

#include "gemeinsam/ergebnis.h"

namespace sys {

// Writes the bytes to a fresh temporary file beside the target and renames it
// over the target, so the old file stays whole until the new one is complete.
// A link standing under the target's name is replaced, never followed; an
// existing file's rwx bits are kept (no set-id bits). Errors are the system's text.
gemeinsam::Status datei_ersetzen(std::filesystem::path const& ziel, std::string_view bytes);

}  // namespace sys
