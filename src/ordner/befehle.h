#pragma once
// The eight file commands of the open folder. Each one: arguments → `Sperre`
// shared → epoche_pruefen → aktuelle_wurzel → pfad_aufloesen → its work.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "gemeinsam/ergebnis.h"
#include "aufruf/aufruf.h"
#include "ordnerwahl/sperre.h"
#include "schale/schale.h"

namespace ordner {

aufruf::Rueckgabe ordner_readdir(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_stat(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_lesen(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_schreiben(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_mkdir(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_rmdir(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_rename(schale::App& app, aufruf::Aufruf const& aufruf);
aufruf::Rueckgabe ordner_loeschen(schale::App& app, aufruf::Aufruf const& aufruf);

inline constexpr char const* text_gewechselt =
    "gewechselt: Ein anderer Lorvo-Ordner ist jetzt offen — diese Seite muss neu laden.";

// Passes when the page's epoch is the list's, or, without one, until the first
// switch of the run; passes without a list state.
gemeinsam::Status epoche_pruefen(schale::App& app, std::optional<std::uint64_t> epoche);

// The open root with the switch lock held shared for as long as this lives.
struct Zugang {
    std::shared_lock<ordnerwahl::Sperre::Mutex> sperre;
    std::filesystem::path wurzel;
};
// `Sperre` shared, epoche_pruefen, aktuelle_wurzel, in this order.
gemeinsam::Ergebnis<Zugang> zugang_nehmen(schale::App& app, std::optional<std::uint64_t> epoche);

}  // namespace ordner
