#pragma once
// The account's folder: the default one, the chosen one and its check,
// creating a folder with a fresh marker, setting a marker.
#include <filesystem>
#include <optional>
#include <string_view>

#include "gemeinsam/ergebnis.h"
#include "ablage/eintrag.h"
#include "ablage/liste.h"
#include "ablage/wahl.h"
#include "system/ordner.h"

namespace ablage {

// "Lorvo" in Documents (else in the profile's "Documents"); not checked.
gemeinsam::Ergebnis<Pfad> vorgabe_ordner(sys::Orte const& orte);
// The chosen folder as stored; none when unset or blank.
std::optional<Pfad> gewaehlt_lesen(Wahl const& wahl);
std::optional<Pfad> gewaehlt_aus(Konfig const& konfig);
// The chosen folder's canonical path when it exists and carries a marker file.
gemeinsam::Ergebnis<Pfad> gewaehlt_pruefen(Pfad const& pfad);
// The chosen folder, else the default one; nothing checked.
gemeinsam::Ergebnis<Pfad> kontoordner_pfad(Wahl const& wahl, sys::Orte const& orte);
// The account folder ready for use (the default one created when missing).
gemeinsam::Ergebnis<Pfad> kontoordner_bereit(Wahl const& wahl, sys::Orte const& orte);
// The folder's canonical path, created with its parents when missing.
gemeinsam::Ergebnis<Pfad> ordner_anlegen(Pfad const& pfad);
// True when it created the folder (with a fresh marker), false when something
// was there already.
gemeinsam::Ergebnis<bool> ordner_erzeugen(Pfad const& pfad, bool mit_eltern);
// Writes the folder's marker anew, keeping its `angelegt`, dropping its `id`.
gemeinsam::Status marke_setzen(Pfad const& ordner, std::string_view status, std::optional<Pfad> const& von,
                               std::optional<Pfad> const& nach);

// A copy of the open list entry when it is a `lokal` one.
std::optional<Eintrag> lokaler_eintrag(Liste const& liste);
bool lokal_offen(Liste const& liste);

}  // namespace ablage
