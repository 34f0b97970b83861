#pragma once
// ordner.json: the chosen account folder, notes on finished changes and the
// folders the account gave up.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "gemeinsam/json.h"

namespace ablage {

using Pfad = std::filesystem::path;
using json = gemeinsam::json;

inline constexpr std::string_view konfig_datei = "ordner.json";
inline constexpr std::size_t max_vermerke = 12;
inline constexpr std::size_t max_verlassen = 12;

struct Umbenannt {
    std::string von;  // relative, "/"-separated
    std::string nach;
    bool operator==(Umbenannt const&) const = default;
};

struct Vermerk {
    std::uint64_t nr = 0;
    std::string art;  // "umzug", "uebernahme" or "aufgeben"
    std::string von;
    std::string nach;
    std::uint64_t am = 0;  // seconds since 1970
    std::uint64_t kopiert = 0;
    std::uint64_t gleich = 0;
    std::uint64_t bytes = 0;
    std::vector<Umbenannt> umbenannt;
    bool operator==(Vermerk const&) const = default;
};

struct Verlassen {
    std::string pfad;
    std::uint64_t am = 0;  // seconds since 1970
    bool operator==(Verlassen const&) const = default;
};

struct Konfig {
    std::uint32_t v = 0;
    std::optional<std::string> wurzel;  // the chosen folder as path text
    std::vector<Vermerk> vermerke;      // oldest first
    std::vector<Verlassen> verlassen;   // oldest first
    bool operator==(Konfig const&) const = default;
};

struct KonfigGeladen {
    Konfig konfig;
    std::optional<Pfad> pfad;  // of ordner.json; none without a configuration folder
};

// Never fails: a missing file gives the default record; a file that cannot be
// read is set aside as "ordner.json.kaputt-<ms>" with one line on standard
// error, so that the next write cannot destroy the user's choice.
KonfigGeladen konfig_laden(std::optional<Pfad> const& konfig_ordner);
gemeinsam::Status konfig_schreiben(Pfad const& pfad, Konfig const& konfig);

json konfig_json(Konfig const& konfig);
gemeinsam::Ergebnis<Konfig> konfig_parsen(std::string_view text);

// The compact answer form of a note: the nine keys in file order.
json vermerk_json(Vermerk const& vermerk);

// The recording rules (applied to a copy of the record).
Konfig vermerk_anhaengen(Konfig konfig, Vermerk vermerk);
Konfig verlassen_merken(Konfig konfig, std::string const& pfad_text);
Konfig verlassen_streichen(Konfig konfig, std::string const& pfad_text);

inline constexpr char const* wahl_nicht_gespeichert = "Die Wahl ließ sich nicht speichern: ";

}  // namespace ablage
