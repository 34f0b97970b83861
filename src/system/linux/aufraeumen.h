#pragma once
// The sweep of dead writers' temporary files, for the Linux services that
// already hold a folder's handle.

#include "system/handle.h"

namespace sys {

// Removes the host's temporary files of writers that are gone from the open
// folder `ordner` (not below it); see verwaiste_tmp_entfernen.
void verwaiste_tmp_entfernen_in(Handle const& ordner);

}  // namespace sys
