#pragma once
// The list commands of the folder capsule.
#include "ablage/ablage.h"
#include "ordner/ablagebefehl.h"
#include "aufruf/aufruf.h"
#include "aufruf/fertig.h"
#include "schale/schale.h"

namespace ordnerliste {

// Under the shared grant; while a move runs, at once from the list as it
// stands, without waiting for the lock the move holds.
void ordner_liste(schale::App& app, ablage::Ablage& ablage, aufruf::Aufruf aufruf, aufruf::Fertig fertig);
// Both wait for the folder dialog and answer through `fertig`.
void ordner_hinzufuegen(schale::App& app, ablage::Ablage& ablage, aufruf::Aufruf aufruf, aufruf::Fertig fertig);
// Under the exclusive grant.
ordner::ExklusiverBefehl ordner_oeffnen;
ordner::GeteilterBefehl ordner_umbenennen, ordner_aus_liste, ordner_merken, ordner_zeigen;
void ordner_suchen(schale::App& app, ablage::Ablage& ablage, aufruf::Aufruf aufruf, aufruf::Fertig fertig);

}  // namespace ordnerliste
