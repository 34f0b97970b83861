#pragma once
// The records of ordnerliste.json and the rules every entry has to satisfy.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "gemeinsam/json.h"

namespace ablage {

using json = gemeinsam::json;

inline constexpr std::string_view konto_id = "konto";
inline constexpr std::string_view art_konto = "konto";
inline constexpr std::string_view art_lokal = "lokal";
inline constexpr std::size_t max_eintraege = 64;
inline constexpr std::size_t max_zusatz = 4096;  // bytes of its compact text
// The list file's own object, `ordner` and the entry lie above `zusatz`; deeper
// than this the reader could not take it back.
inline constexpr std::size_t max_zusatz_tiefe = gemeinsam::json_max_tiefe - 3;
inline constexpr std::size_t max_name = 80;      // characters
inline constexpr std::string_view listen_datei = "ordnerliste.json";

struct Eintrag {
    std::string id;
    std::string art;
    std::optional<std::string> name;
    std::optional<std::string> pfad;
    std::uint64_t angelegt = 0;
    json zusatz = json::object();  // the page's; the host never reads its members

    // `zusatz` compared as JSON (member order does not count).
    bool operator==(Eintrag const& b) const;
};

struct Ordnerliste {
    std::uint32_t v = 0;
    std::string aktiv;
    std::vector<Eintrag> ordner;

    bool operator==(Ordnerliste const&) const = default;
};

// "o" and ten of 0-9 a-z.
bool ist_kennung(std::string_view text);
// A new id not among the given ones.
std::string kennung_erzeugen(std::vector<std::string> const& vorhanden);
// The display name, or none when nothing of 1 to 80 characters is left.
std::optional<std::string> name_bereinigen(std::string_view text);

struct Bereinigt {
    Ordnerliste liste;
    bool geaendert = false;
};
// Repairs whatever a loaded list holds; `jetzt` in ms since 1970 dates a new
// account entry. Touches no file.
Bereinigt liste_bereinigen(Ordnerliste liste, std::uint64_t jetzt);

// Why `zusatz` cannot be kept: not an object, too large, too deep. The checks
// walk with their own stack and stop at the limits, before anything is copied.
enum class ZusatzMangel { kein_objekt, zu_gross, zu_tief };
std::optional<ZusatzMangel> zusatz_pruefen(json const& zusatz);

// The records as they are written (keys in file order, `zusatz` sorted).
json eintrag_json(Eintrag const& eintrag);
json liste_json(Ordnerliste const& liste);
// The file's text by the strict reading rules.
gemeinsam::Ergebnis<Ordnerliste> liste_parsen(std::string_view text);

}  // namespace ablage
