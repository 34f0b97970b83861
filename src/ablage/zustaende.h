#pragma once
// The one way to find the folder store's states. The set-up registers all of
// them before any command can run; one missing is a programming error that
// ends the process.
#include "aufruf/aufruf.h"
#include "aufruf/fertig.h"
#include "ablage/liste.h"
#include "ablage/sperre.h"
#include "ablage/wahl.h"
#include "schale/schale.h"

namespace ablage {

Liste& liste_von(schale::App& app);
Wahl& wahl_von(schale::App& app);
Sperre& sperre_von(schale::App& app);

// Asks for the lock; once it is granted, `arbeit` runs on a worker under the
// grant, and its answer goes to `fertig` after the release. A fault inside
// `arbeit` rejects the call; the lock goes once on every path.
void unter_sperre(schale::App& app, aufruf::Fertig fertig,
                  std::function<aufruf::Rueckgabe(GeteilterGriff const&)> arbeit);
void unter_sperre_exklusiv(schale::App& app, aufruf::Fertig fertig,
                            std::function<aufruf::Rueckgabe(ExklusiverGriff const&)> arbeit);

}  // namespace ablage
