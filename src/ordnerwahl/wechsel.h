#pragma once
// Switching the account folder to the pending choice (move or take-over) and
// giving up a chosen folder that has gone missing.
#include "aufruf/aufruf.h"
#include "schale/schale.h"

namespace ordnerwahl {

// {token, bestaetigt} → {ok, abgebrochen, fehler?, pfad?, alt?, vermerk?, bericht?, papierkorb}
aufruf::Rueckgabe ordner_wechseln(schale::App& app, aufruf::Aufruf const& aufruf);
// {bestaetigt: "aufgeben"} → {ok, fehler?, aufgabe?, vermerk?, pfad?}
aufruf::Rueckgabe ordner_aufgeben(schale::App& app, aufruf::Aufruf const& aufruf);

}  // namespace ordnerwahl
