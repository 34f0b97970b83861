#pragma once
// The shared state of the folder choice. Its owner keeps the mutexes: callers
// read through `lesen` and change through `aendern`, and a change of the
// choice file is kept only when its step and the save both succeed.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ablage/konfig.h"
#include "aufruf/typen.h"
#include "gemeinsam/ergebnis.h"

namespace ablage {

// The pending choice of ordner_waehlen, confirmed by its token.
struct OffeneWahl {
    std::string token;  // "w<ms>-<laufnummer>"
    Pfad pfad;
    bool anlegen = false;   // the folder is created when the choice is confirmed
    bool schon_da = false;  // the account folder itself; confirming changes nothing
    std::string art;        // "leer", "fortsetzen" or "inhalt"
};

inline constexpr char const* kein_konfig_ort = "Kein Ort für die Einstellung der App";

// Built once by the set-up, for the store, right after ordner.json is loaded. No step
// runs file-system work other than the save, waits, or takes another lock.
class Wahl {
public:
    Wahl(std::optional<Pfad> konfig_pfad, Konfig konfig)
        : konfig_pfad_(std::move(konfig_pfad)), konfig_(std::move(konfig)) {}

    std::optional<Pfad> const& konfig_pfad() const { return konfig_pfad_; }

    template <class F>
    decltype(auto) lesen(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(std::as_const(konfig_));
    }
    Konfig konfig() const {
        return lesen([](Konfig const& k) { return k; });
    }

    // Runs the step on a copy, writes the copy to ordner.json and only then
    // makes it the held choice. Without a place for the file it fails with
    // `kein_konfig_ort`.
    gemeinsam::Status aendern(std::function<gemeinsam::Status(Konfig& kopie)> const& schritt);

    // The pending choice: set by ordner_waehlen, taken by its confirmation.
    void offen_setzen(std::optional<OffeneWahl> offen) {
        std::lock_guard lock(offen_mutex_);
        offen_ = std::move(offen);
    }
    // The pending choice when it carries this token; it is no longer pending.
    std::optional<OffeneWahl> offen_nehmen(std::string const& token) {
        std::lock_guard lock(offen_mutex_);
        if (!offen_ || offen_->token != token) return std::nullopt;
        return std::exchange(offen_, std::nullopt);
    }

    // A switch or a give-up is running: claimed by exchange, so only one runs.
    bool laeuft() const { return laeuft_.load(); }
    bool laeuft_beanspruchen() { return !laeuft_.exchange(true); }
    void laeuft_freigeben() { laeuft_.store(false); }

    // The answer of the last switch or give-up of this run that ran, numbered
    // from 1: a page loaded while it ran learns from it how it ended. Set
    // before `laeuft` is let go.
    void ausgang_setzen(aufruf::json antwort) {
        std::lock_guard lock(ausgang_mutex_);
        ausgang_ = aufruf::json{{"nr", ++ausgaenge_}, {"antwort", std::move(antwort)}};
    }
    std::optional<aufruf::json> ausgang() const {
        std::lock_guard lock(ausgang_mutex_);
        return ausgang_;
    }

    // A running move is asked to stop.
    std::atomic<bool> const& abbrechen() const { return abbrechen_; }
    void abbrechen_anfordern() { abbrechen_.store(true); }
    void abbrechen_zuruecksetzen() { abbrechen_.store(false); }

private:
    std::optional<Pfad> const konfig_pfad_;
    mutable std::mutex mutex_;
    Konfig konfig_;
    std::mutex offen_mutex_;
    std::optional<OffeneWahl> offen_;
    mutable std::mutex ausgang_mutex_;
    std::optional<aufruf::json> ausgang_;
    std::uint64_t ausgaenge_ = 0;
    std::atomic<bool> abbrechen_{false};
    std::atomic<bool> laeuft_{false};
};

}  // namespace ablage
