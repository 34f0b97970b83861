#pragma once
// The folder move: copies the account folder's content into the new folder,
// proves every copy byte for byte and never changes the old folder.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "ablage/konfig.h"
#include "ordnerwahl/umzug_bericht.h"
#include "ordnerwahl/umzug_haken.h"
#include "schale/schale.h"

namespace ordnerwahl {

// Runs on the blocking pool; reads the cancel flag (the one of `Wahl`) throughout.
// A cancel fails with the code `abgebrochen`; the texts are the page's: "Schlussprüfung: …", ….
gemeinsam::Ergebnis<Bericht> umzug_ausfuehren(schale::App& app, std::atomic<bool> const& abbrechen,
                                              std::optional<std::filesystem::path> const& alt,
                                              std::filesystem::path const& neu,
                                              Umzugshaken const& haken = {});

// Removes the temporary files of writers that are gone from a move target
// and every folder below it (links never followed): a move given up or
// killed leaves them.
void umzugsreste_entfernen(std::filesystem::path const& ziel);

// A move's target is noted beside ordner.json while the move runs, so that a
// start after a crash finds it. Noting a new one sweeps the one noted before.
inline constexpr char const* umzugsziel_datei = "umzug-ziel";
void umzugsziel_merken(std::optional<std::filesystem::path> const& konfig_ordner,
                       std::filesystem::path const& ziel);
void umzugsziel_vergessen(std::optional<std::filesystem::path> const& konfig_ordner);
// At start: a target still noted belongs to a move that never ended; it is
// swept and forgotten (kept noted when it cannot be reached now).
void verwaistes_umzugsziel_aufraeumen(std::optional<std::filesystem::path> const& konfig_ordner);

}  // namespace ordnerwahl
