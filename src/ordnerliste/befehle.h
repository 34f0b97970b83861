#pragma once
// The list commands of the folder capsule.
#include "ablage/sperre.h"
#include "aufruf/aufruf.h"
#include "aufruf/fertig.h"
#include "schale/schale.h"

namespace ordnerliste {

// Under the shared grant; while a move runs, at once from the list as it
// stands, without waiting for the lock the move holds.
void ordner_liste(schale::App& app, aufruf::Aufruf aufruf, aufruf::Fertig fertig);
// Both wait for the folder dialog and answer through `fertig`.
void ordner_hinzufuegen(schale::App& app, aufruf::Aufruf aufruf, aufruf::Fertig fertig);
// Under the exclusive grant.
aufruf::Rueckgabe ordner_oeffnen(schale::App& app, aufruf::Aufruf const& aufruf, ablage::ExklusiverGriff const& griff);
aufruf::Rueckgabe ordner_umbenennen(schale::App& app, aufruf::Aufruf const& aufruf, ablage::GeteilterGriff const& griff);
aufruf::Rueckgabe ordner_aus_liste(schale::App& app, aufruf::Aufruf const& aufruf, ablage::GeteilterGriff const& griff);
aufruf::Rueckgabe ordner_merken(schale::App& app, aufruf::Aufruf const& aufruf, ablage::GeteilterGriff const& griff);
aufruf::Rueckgabe ordner_zeigen(schale::App& app, aufruf::Aufruf const& aufruf, ablage::GeteilterGriff const& griff);
void ordner_suchen(schale::App& app, aufruf::Aufruf aufruf, aufruf::Fertig fertig);

}  // namespace ordnerliste
