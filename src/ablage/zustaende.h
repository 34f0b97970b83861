#pragma once
// The one way to find the folder store's states. The set-up registers all of
// them before any command can run; one missing is a programming error that
// ends the process.
#include "ablage/liste.h"
#include "ablage/sperre.h"
#include "ablage/wahl.h"
#include "schale/schale.h"

namespace ablage {

Liste& liste_von(schale::App& app);
Wahl& wahl_von(schale::App& app);
Sperre& sperre_von(schale::App& app);

}  // namespace ablage
