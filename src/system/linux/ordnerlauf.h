#pragma once
// The one walk over a folder tree for the Linux services that work on
// descriptors (the watcher, the sweep of dead writers' files).
#include <functional>
#include <string>

#include "system/handle.h"

namespace sys {

// Walks the tree below the open folder `ordner` (taken over and closed), depth
// first, with one open listing per level. Every entry's path goes to
// `eintrag`; every entry that may be a folder is opened without following a
// link and handed to `betreten` with its path, which answers whether the walk
// goes in (the walk closes the folder either way). Folders `tiefe` levels
// below the start are entered but not listed. Whatever cannot be opened or
// listed is passed over.
void ordner_durchlaufen(Handle ordner, std::string pfad, unsigned tiefe,
                        std::function<void(std::string const&)> const& eintrag,
                        std::function<bool(Handle const&, std::string const&)> const& betreten);

}  // namespace sys
