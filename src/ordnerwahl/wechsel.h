#pragma once
// Switching the account folder to the pending choice (move or take-over) and
// giving up a chosen folder that has gone missing.
#include "ablage/ablage.h"
#include "aufruf/aufruf.h"
#include "ordner/ablagebefehl.h"
#include "schale/schale.h"

namespace ordnerwahl {

// Both check their arguments; the dispatcher then claims the running flag
// and the switch lock, and the step answers, or the move does later.
// {token, bestaetigt} → {ok, abgebrochen, fehler?, pfad?, alt?, vermerk?, bericht?, papierkorb}
ordner::Wechselbefehl ordner_wechseln;
// {bestaetigt: "aufgeben"} → {ok, fehler?, aufgabe?, vermerk?, pfad?}
ordner::Wechselbefehl ordner_aufgeben;
// At once: asks a running move to stop; answers whether one was running.
aufruf::Rueckgabe ordner_umzug_abbrechen(schale::App& app, ablage::Ablage& ablage, aufruf::Aufruf const& aufruf);

}  // namespace ordnerwahl
