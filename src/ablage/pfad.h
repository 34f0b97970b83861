#pragma once
// Path forms, the overlap check and finding a list entry's folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "ablage/eintrag.h"
#include "ablage/fehler.h"

namespace ablage {

using Pfad = std::filesystem::path;

// Links resolved; none when the path does not exist or cannot be opened.
std::optional<Pfad> kanonisch(Pfad const& pfad);
Pfad kanonisch_oder_selbst(Pfad const& pfad);

// Text for comparing folders: the path's bytes without trailing "/".
std::string vergleichsform(Pfad const& pfad);
// Equal comparison forms, or two existing folders with one device and inode.
bool ordner_gleich(Pfad const& a, Pfad const& b);
// A equals B (as above) or lies inside it by its text.
bool liegt_in_oder_gleich(Pfad const& a, Pfad const& b);

// A folder the candidate must keep apart from.
struct Fernhalten {
    Pfad pfad;
    bool konto = false;  // the account folder (else a list folder)
};
// Fehler `konto` or `liste` for the first overlapping folder, in order.
std::optional<Fehler> ueberschneidung_pruefen(Pfad const& kandidat, std::vector<Fernhalten> const& ordner);

// The canonical folder of a `lokal` entry whose marker carries its id.
gemeinsam::Ergebnis<Pfad> ordner_finden(Eintrag const& eintrag);
// "Der Lorvo-Ordner „{name}“ ist nicht erreichbar: {pfad}"
std::string nicht_erreichbar_text(Eintrag const& eintrag);

enum class Zustand { da, nicht_gefunden, mehrdeutig };
struct EintragZustand {
    Zustand zustand = Zustand::da;
    bool verschoben = false;  // the entry's `pfad` now names the folder found next to the old place
};
// May change the entry's `pfad`; a caller whose entry is in the held list saves
// it afterwards when `verschoben`.
EintragZustand eintrag_zustand(Eintrag& eintrag);
inline constexpr std::size_t max_suche = 2000;

// The entry's folder equals, lies inside or contains the account folder.
bool ist_kontoordner(Eintrag const& eintrag, std::optional<Pfad> const& kontoordner);

}  // namespace ablage
