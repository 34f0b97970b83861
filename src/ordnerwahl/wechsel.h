#pragma once
// Switching the account folder to the pending choice (move or take-over) and
// giving up a chosen folder that has gone missing.
#include "lib/aufruf.h"
#include "schale/schale.h"

namespace ordnerwahl {

// {token, bestaetigt} → {ok, abgebrochen, fehler?, pfad?, alt?, vermerk?, bericht?, papierkorb}
lib::Rueckgabe ordner_wechseln(schale::App& app, lib::Aufruf const& aufruf);
// {bestaetigt: "aufgeben"} → {ok, fehler?, aufgabe?, vermerk?, pfad?}
lib::Rueckgabe ordner_aufgeben(schale::App& app, lib::Aufruf const& aufruf);

}  // namespace ordnerwahl
