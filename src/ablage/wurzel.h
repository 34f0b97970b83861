#pragma once
// The one resolution of the open folder on disk.
#include <filesystem>

#include "ablage/sperre.h"
#include "gemeinsam/ergebnis.h"
#include "schale/schale.h"

namespace ablage {

// The canonical path of the open folder: the open `lokal` entry's folder (never
// the account folder in its place), else the account folder. The grant (shared
// at least) keeps it the open folder while the caller uses the path.
gemeinsam::Ergebnis<std::filesystem::path> aktuelle_wurzel(schale::App& app, Griff const& griff);
// The same without the lock: only for an answer that reports what is open at
// this moment while a switch holds the lock (ordner_wurzel).
gemeinsam::Ergebnis<std::filesystem::path> aktuelle_wurzel_ansehen(schale::App& app);

}  // namespace ablage
