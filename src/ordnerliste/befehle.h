#pragma once
// The list commands of the folder capsule.
#include "aufruf/aufruf.h"
#include "schale/schale.h"

namespace ordnerliste {

aufruf::Rueckgabe ordner_liste(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_hinzufuegen(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_oeffnen(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_umbenennen(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_aus_liste(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_merken(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_zeigen(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_suchen(schale::App& app, aufruf::Aufruf const& aufruf);

}  // namespace ordnerliste
