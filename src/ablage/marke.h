#pragma once
// The marker .lorvo-ordner.json at the top of every app folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/ergebnis.h"
#include "gemeinsam/json.h"

namespace ablage {

using Pfad = std::filesystem::path;

inline constexpr char const* marken_name = ".lorvo-ordner.json";

inline constexpr std::string_view status_aktiv = "aktiv";
inline constexpr std::string_view status_liste = "liste";
inline constexpr std::string_view status_umzug = "umzug";
inline constexpr std::string_view status_verlassen = "verlassen";

struct Marke {
    std::uint32_t v = 0;
    std::string status;
    std::optional<std::string> von;
    std::optional<std::string> nach;
    std::uint64_t am = 0;  // seconds since 1970
    std::optional<std::string> id;
    std::optional<std::uint64_t> angelegt;  // ms since 1970, on folders the host made

    bool operator==(Marke const&) const = default;
};

// None when the marker is missing, not a regular file (links included) or
// unreadable. Never repairs it.
std::optional<Marke> marke_lesen(Pfad const& ordner);
// The marker's id when it is readable and has the id form.
std::optional<std::string> marken_kennung(Pfad const& ordner);
// `datei` is the marker file itself (folder / marken_name).
gemeinsam::Status marke_schreiben(Pfad const& datei, Marke const& marke);

gemeinsam::json marke_json(Marke const& marke);
std::optional<Marke> marke_parsen(std::string_view text);

}  // namespace ablage
