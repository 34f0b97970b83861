#pragma once
// The eight file commands of the open folder. Each one, under the shared grant
// of `Sperre` the dispatcher took: arguments → epoche_pruefen →
// aktuelle_wurzel → pfad_aufloesen → its work.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "gemeinsam/ergebnis.h"
#include "aufruf/aufruf.h"
#include "ablage/ablage.h"
#include "ordner/ablagebefehl.h"
#include "ordner/gewechselt.h"
#include "schale/schale.h"

namespace ordner {

GeteilterBefehl ordner_readdir, ordner_stat, ordner_lesen, ordner_schreiben, ordner_mkdir, ordner_rmdir, ordner_rename,
    ordner_loeschen;

// Passes when the page's epoch is the list's, or, without one, until the first
// switch of the run.
gemeinsam::Status epoche_pruefen(ablage::Liste const& liste, std::optional<std::uint64_t> epoche);

// The open root, for as long as the grant it was found under is held.
struct Zugang {
    std::filesystem::path wurzel;
};
// epoche_pruefen, then aktuelle_wurzel, under the grant.
gemeinsam::Ergebnis<Zugang> zugang_nehmen(ablage::Ablage& ablage, ablage::GeteilterGriff const& griff,
                                          std::optional<std::uint64_t> epoche);

}  // namespace ordner
