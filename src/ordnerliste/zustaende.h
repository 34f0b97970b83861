#pragma once
// The states the set-up always registers; a command that finds one missing
// meets a programming error and ends the process.
#include "ordnerliste/liste.h"
#include "ordnerwahl/sperre.h"
#include "schale/schale.h"

namespace ordnerliste {

Liste& liste_von(schale::App& app);
ordnerwahl::Sperre& sperre_von(schale::App& app);

}  // namespace ordnerliste
