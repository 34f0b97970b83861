#pragma once
// The shared state of the folder list and the two ways of changing it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "gemeinsam/ergebnis.h"
#include "ordnerliste/eintrag.h"
#include "ordnerliste/fehler.h"
#include "schale/schale.h"

namespace ordnerliste {

using Pfad = std::filesystem::path;

// Registered once by the set-up and never replaced. Lock order: `Sperre`
// first, then `mutex`.
struct Liste {
    std::optional<Pfad> pfad;  // of ordnerliste.json; none without a configuration folder
    std::mutex mutex;
    Ordnerliste liste;  // under `mutex`: the only copy the commands read and change
    std::atomic<std::uint64_t> epoche{1};
    std::atomic<bool> gewechselt{false};
};

// atomar_schreiben of the list record.
gemeinsam::Status liste_schreiben(Pfad const& pfad, Ordnerliste const& liste);
// Saves a changed copy; the caller holds the mutex and makes the copy the held
// list only on success.
gemeinsam::Status liste_speichern(Liste const& zustand, Ordnerliste const& liste);

inline constexpr char const* kein_ort_fuer_liste = "Kein Ort für die Liste der Lorvo-Ordner";

// Changes the copy at this index; an error leaves everything as it was.
using Schritt = std::function<std::optional<Fehler>(Ordnerliste& kopie, std::size_t index)>;
// Under the mutex: finds the entry by id, runs the step on a copy, saves it and
// then makes it the held list.
Antwort eintrag_aendern(Liste& zustand, std::string const& id, Schritt const& schritt);

// The load at set-up: read, set an unreadable file aside, normalise, check the
// open entry, write back when needed, register `Liste`.
void liste_laden(schale::App& app);

}  // namespace ordnerliste
