#pragma once
// The one resolution of the open folder on disk.
#include <filesystem>

#include "ablage/ablage.h"
#include "ablage/eintrag.h"
#include "ablage/konfig.h"
#include "ablage/sperre.h"
#include "gemeinsam/ergebnis.h"
#include "system/ordner.h"

namespace ablage {

// The canonical path of the open folder: the open `lokal` entry's folder (never
// the account folder in its place), else the account folder. The grant (shared
// at least) keeps it the open folder while the caller uses the path.
gemeinsam::Ergebnis<std::filesystem::path> aktuelle_wurzel(Ablage& ablage, GeteilterGriff const& griff);
// The open folder as one copy of the list and of the choice name it, found
// without the lock and without changing either: only for an answer that
// reports one state while a switch holds the lock (ordner_wurzel).
gemeinsam::Ergebnis<std::filesystem::path> wurzel_ansehen(sys::Orte const& orte, Ordnerliste stand, Konfig const& konfig);

}  // namespace ablage
