#pragma once
// The system's trash: items stay recoverable there.
#include <filesystem>
#include <string>

#include "gemeinsam/ergebnis.h"
#include "system/datei.h"

namespace sys {

// Moves the item `name` of the folder handle `eltern` (a file, or a folder
// with everything in it) into the freedesktop trash of its file system with
// one rename through that handle: the home trash on the home's device, else
// the trash at the top of the item's mount. `ort` is the item's absolute path
// as its .trashinfo records it for restoring. Fails with "Papierkorb: " and a
// description; where no trash can take the item it stays where it was
// (nothing is deleted for good).
gemeinsam::Status in_papierkorb(Handle const& eltern, std::string const& name, Pfad const& ort);
// The same for an item named by its absolute path (its folder's path is
// followed, the item itself never).
gemeinsam::Status in_papierkorb(Pfad const& pfad);

}  // namespace sys
