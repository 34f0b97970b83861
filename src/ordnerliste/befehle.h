#pragma once
// The list commands of the folder capsule.
#include "lib/aufruf.h"
#include "schale/schale.h"

namespace ordnerliste {

lib::Rueckgabe ordner_liste(schale::App& app, lib::Aufruf const& aufruf);
lib::Rueckgabe ordner_hinzufuegen(schale::App& app, lib::Aufruf const& aufruf);
lib::Rueckgabe ordner_oeffnen(schale::App& app, lib::Aufruf const& aufruf);
lib::Rueckgabe ordner_umbenennen(schale::App& app, lib::Aufruf const& aufruf);
lib::Rueckgabe ordner_aus_liste(schale::App& app, lib::Aufruf const& aufruf);
lib::Rueckgabe ordner_merken(schale::App& app, lib::Aufruf const& aufruf);
lib::Rueckgabe ordner_zeigen(schale::App& app, lib::Aufruf const& aufruf);
lib::Rueckgabe ordner_suchen(schale::App& app, lib::Aufruf const& aufruf);

}  // namespace ordnerliste
