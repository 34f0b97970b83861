#pragma once
// The eight file commands of the open folder. Each one, under the shared grant
// of `Sperre` the dispatcher took: arguments → epoche_pruefen →
// aktuelle_wurzel → pfad_aufloesen → its work.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "gemeinsam/ergebnis.h"
#include "aufruf/aufruf.h"
#include "ablage/sperre.h"
#include "ordner/gewechselt.h"
#include "schale/schale.h"

namespace ordner {

aufruf::Rueckgabe ordner_readdir(schale::App& app, aufruf::Aufruf const& aufruf, ablage::GeteilterGriff const& griff);
aufruf::Rueckgabe ordner_stat(schale::App& app, aufruf::Aufruf const& aufruf, ablage::GeteilterGriff const& griff);
aufruf::Rueckgabe ordner_lesen(schale::App& app, aufruf::Aufruf const& aufruf, ablage::GeteilterGriff const& griff);
aufruf::Rueckgabe ordner_schreiben(schale::App& app, aufruf::Aufruf const& aufruf, ablage::GeteilterGriff const& griff);
aufruf::Rueckgabe ordner_mkdir(schale::App& app, aufruf::Aufruf const& aufruf, ablage::GeteilterGriff const& griff);
aufruf::Rueckgabe ordner_rmdir(schale::App& app, aufruf::Aufruf const& aufruf, ablage::GeteilterGriff const& griff);
aufruf::Rueckgabe ordner_rename(schale::App& app, aufruf::Aufruf const& aufruf, ablage::GeteilterGriff const& griff);
aufruf::Rueckgabe ordner_loeschen(schale::App& app, aufruf::Aufruf const& aufruf, ablage::GeteilterGriff const& griff);

// Passes when the page's epoch is the list's, or, without one, until the first
// switch of the run.
gemeinsam::Status epoche_pruefen(schale::App& app, std::optional<std::uint64_t> epoche);

// The open root, for as long as the grant it was found under is held.
struct Zugang {
    std::filesystem::path wurzel;
};
// epoche_pruefen, then aktuelle_wurzel, under the grant.
gemeinsam::Ergebnis<Zugang> zugang_nehmen(schale::App& app, ablage::GeteilterGriff const& griff,
                                          std::optional<std::uint64_t> epoche);

}  // namespace ordner
