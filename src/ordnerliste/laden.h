#pragma once
// The load of the folder list at set-up.
#include <memory>

#include "ablage/liste.h"
#include "ablage/wahl.h"
#include "system/ordner.h"

namespace ordnerliste {

// Read, set an unreadable file aside, normalise, check the open entry against
// the account folder `wahl` names, write back when needed.
std::shared_ptr<ablage::Liste> liste_laden(sys::Orte const& orte, ablage::Wahl const& wahl);

}  // namespace ordnerliste
