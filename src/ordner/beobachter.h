#pragma once
// The watcher of the open folder: tells the page, after a quiet moment, which
// relative paths changed (event "lorvo-ordner" {n, pfade}).
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "ablage/ablage.h"
#include "ordner/ablagebefehl.h"
#include "aufruf/aufruf.h"
#include "gemeinsam/ergebnis.h"
#include "schale/schale.h"

namespace ordner {

// A running watcher: the directory watch and its collecting thread.
class Waechter;

// Quiet period and bounds of one report.
inline constexpr int ruhe_ms = 1200;
inline constexpr std::size_t hoechstens_pfade = 10000;
inline constexpr std::size_t gezeigte_pfade = 20;

// Shared state, registered at set-up: at most one running watcher. The quiet
// period is fixed in the program; tests may shorten it.
struct Beobachter {
    explicit Beobachter(std::chrono::milliseconds ruhe = std::chrono::milliseconds(ruhe_ms));
    ~Beobachter();
    std::chrono::milliseconds const ruhe;
    std::mutex mutex;
    std::unique_ptr<Waechter> waechter;
};

// Starts a watcher on the folder: true when one was started, false when one
// is already running (nothing changes), or the error text. A stored watcher
// whose folder itself went away counts as none: it is dropped and replaced.
gemeinsam::Ergebnis<bool> beobachter_starten(schale::App& app, std::filesystem::path const& ordner);

// Takes the running watcher out and stops it (opening another folder). A
// collection in progress still sends its event first.
void beobachter_stoppen(schale::App& app);

// After a switch of the account folder: stops the running watcher and, only
// when one was stored (also one whose folder went away), starts one on the
// new folder; a failure is only logged.
void beobachter_neu_starten(schale::App& app, std::filesystem::path const& ordner);

// Command: starts the watcher on the open folder → {neu, pfad}.
GeteilterBefehl ordner_beobachten;

}  // namespace ordner
