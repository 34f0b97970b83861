#pragma once
// Switching the account folder to the pending choice (move or take-over) and
// giving up a chosen folder that has gone missing.
#include "ablage/ablage.h"
#include "aufruf/aufruf.h"
#include "aufruf/fertig.h"
#include "schale/schale.h"

namespace ordnerwahl {


// Both wait for the switch lock and for the move without holding a worker:
// they answer through `fertig`.
// {token, bestaetigt} → {ok, abgebrochen, fehler?, pfad?, alt?, vermerk?, bericht?, papierkorb}
void ordner_wechseln(schale::App& app, ablage::Ablage& ablage, aufruf::Aufruf aufruf, aufruf::Fertig fertig);
// {bestaetigt: "aufgeben"} → {ok, fehler?, aufgabe?, vermerk?, pfad?}
void ordner_aufgeben(schale::App& app, ablage::Ablage& ablage, aufruf::Aufruf aufruf, aufruf::Fertig fertig);
// At once: asks a running move to stop; answers whether one was running.
aufruf::Rueckgabe ordner_umzug_abbrechen(schale::App& app, ablage::Ablage& ablage, aufruf::Aufruf const& aufruf);

}  // namespace ordnerwahl
