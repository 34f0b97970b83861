#pragma once
// The system's trash: items stay recoverable there.
#include <filesystem>

#include "gemeinsam/ergebnis.h"

namespace sys {

// Moves a file, or a folder with everything in it, into the trash in one
// step. Fails with "Papierkorb: " and the mover's own text; where no trash
// can take the item it stays where it was (nothing is deleted for good).
gemeinsam::Status in_papierkorb(std::filesystem::path const& pfad);

}  // namespace sys
