#pragma once
// The list commands of the folder capsule.
#include "ablage/ablage.h"
#include "aufruf/aufruf.h"
#include "ordner/ablagebefehl.h"
#include "schale/schale.h"

namespace ordnerliste {

// Under the shared grant; while a move runs, at once from the list as it
// stands (`ordner_liste_ansehen`), without waiting for the lock the move holds.
ordner::GeteilterBefehl ordner_liste;
ordner::Ansichtsbefehl ordner_liste_ansehen;
// Both ask the folder dialog first, then the lock: exclusively when the
// chosen folder concerns the open entry.
ordner::Dialogbefehl ordner_hinzufuegen, ordner_suchen;
// Under the exclusive grant.
ordner::ExklusiverBefehl ordner_oeffnen;
ordner::GeteilterBefehl ordner_umbenennen, ordner_aus_liste, ordner_merken, ordner_zeigen;

}  // namespace ordnerliste
