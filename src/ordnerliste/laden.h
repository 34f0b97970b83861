#pragma once
// The load of the folder list at set-up.
#include "schale/schale.h"

namespace ordnerliste {

// Read, set an unreadable file aside, normalise, check the open entry, write
// back when needed, register `Liste`.
void liste_laden(schale::App& app);

}  // namespace ordnerliste
