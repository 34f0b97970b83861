#pragma once
// The shared state of the folder choice.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "ordnerwahl/konfig.h"

namespace ordnerwahl {

// The pending choice of ordner_waehlen, confirmed by its token.
struct OffeneWahl {
    std::string token;  // "w<ms>-<laufnummer>"
    Pfad pfad;
    bool anlegen = false;   // the folder is created when the choice is confirmed
    bool schon_da = false;  // the account folder itself; confirming changes nothing
    std::string art;        // "leer", "fortsetzen" or "inhalt"
};

// Registered once by the set-up right after ordner.json is loaded. Holders of
// either lock copy or replace what they need and release it before any
// file-system work, any waiting and any other lock.
struct Wahl {
    std::optional<Pfad> konfig_pfad;
    std::mutex mutex;
    Konfig konfig;  // under `mutex`
    std::mutex offen_mutex;
    std::optional<OffeneWahl> offen;  // under `offen_mutex`
    std::atomic<bool> abbrechen{false};  // a running move is asked to stop
    std::atomic<bool> laeuft{false};     // a switch or a give-up is running; claimed by exchange
};

}  // namespace ordnerwahl
