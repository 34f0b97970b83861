#pragma once
// The shared state of the folder list. Its owner keeps the mutex: callers read
// through `lesen` and change through `aendern`, and a change is kept only when
// its step and the save both succeed.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ablage/eintrag.h"
#include "ablage/fehler.h"
#include "gemeinsam/ergebnis.h"

namespace ablage {

using Pfad = std::filesystem::path;

inline constexpr char const* kein_ort_fuer_liste = "Kein Ort für die Liste der Lorvo-Ordner";

// atomar_schreiben of the list record.
gemeinsam::Status liste_schreiben(Pfad const& pfad, Ordnerliste const& liste);

// Built once by the set-up, for the store, and never replaced. Lock order: `Sperre`
// first, then the list's mutex.
class Liste {
public:
    // `pfad` of ordnerliste.json; none without a configuration folder.
    Liste(std::optional<Pfad> pfad, Ordnerliste liste) : pfad_(std::move(pfad)), liste_(std::move(liste)) {}

    std::optional<Pfad> const& pfad() const { return pfad_; }

    // `f` sees the held list under the mutex and takes no other lock.
    template <class F>
    decltype(auto) lesen(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(std::as_const(liste_));
    }

    // A copy of the held list.
    Ordnerliste liste() const {
        return lesen([](Ordnerliste const& l) { return l; });
    }

    // A step changes the copy it is given, or refuses with a `Fehler`.
    using Schritt = std::function<std::optional<Fehler>(Ordnerliste& kopie)>;
    // Under the mutex: runs the step on a copy, saves the copy and only then
    // makes it the held list. A step that leaves the copy as it was saves
    // nothing. Answers the step's refusal or the failed save.
    std::optional<Fehler> aendern(Schritt const& schritt);

    struct Umstellung {
        std::optional<Fehler> fehler;
        bool gewechselt = false;  // another entry is open now: the epoch rose
        bool verlegt = false;     // the open entry's folder lies at another place now
    };
    // As `aendern`, for a step that may change the open folder. Only a kept
    // change of `aktiv` (an opening) raises the epoch, under the same mutex, so
    // list and epoch are read as one state; the same folder at a new place
    // keeps it. The caller holds the switch lock exclusively.
    Umstellung umstellen(Schritt const& schritt);

    // `f` sees the held list and its epoch as one state.
    template <class F>
    decltype(auto) stand_lesen(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(std::as_const(liste_), epoche_.load());
    }

    // 1 at start, raised with each switch of the open folder.
    std::uint64_t epoche() const { return epoche_.load(); }
    // Whether the open folder was switched in this run.
    bool gewechselt() const { return gewechselt_.load(); }
    // A switch of the open folder that changed nothing in the list.
    void wechsel_melden() {
        std::lock_guard lock(mutex_);
        melden();
    }

private:
    void melden() {
        epoche_.fetch_add(1);
        gewechselt_.store(true);
    }

    std::optional<Pfad> const pfad_;
    mutable std::mutex mutex_;
    Ordnerliste liste_;
    std::atomic<std::uint64_t> epoche_{1};
    std::atomic<bool> gewechselt_{false};
};

// Changes the entry with this id (found in the copy at `index`).
using EintragSchritt = std::function<std::optional<Fehler>(Ordnerliste& kopie, std::size_t index)>;
Antwort eintrag_aendern(Liste& liste, std::string const& id, EintragSchritt const& schritt);

}  // namespace ablage
