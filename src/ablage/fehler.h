#pragma once
// The error object of the folder-list and folder-choice commands, and the
// plain answer {ok, fehler}.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/json.h"

namespace ablage {

using json = gemeinsam::json;

struct Fehler {
    std::string_view code;  // one of `codes`, a constant
    std::string de;
    std::string en;

    static Fehler neu(std::string_view code, std::string de, std::string en);
    json als_json() const;  // {"code", "de", "en"}
    bool operator==(Fehler const&) const = default;
};

// Writes the member `schluessel` ("fehler" or "abgelehnt") into the object.
void fehler_schreiben(json& objekt, std::string_view schluessel, Fehler const& fehler);

// The save of the list failed with this text (both messages carry it).
Fehler fehler_speichern(std::string const& text);

// Every code there is.
inline constexpr std::array<std::string_view, 23> codes = {
    "voll",     "unbekannt",  "speichern", "name",           "zusatz",  "konto",         "liste",
    "offen",    "fehlt",      "kein_ordner", "system",       "im_alten", "enthaelt_alten", "gleich",
    "app",      "zu_gross",   "netz",      "schreibschutz",  "andere_marke", "mehrdeutig", "ist_konto",
    "nicht_gefunden", "lokal_offen"};

// One function per row of the table; where a code has several messages the
// name says which check raises it.
namespace fehler {
Fehler voll();
Fehler unbekannt();
Fehler name_laenge();        // renaming: 1 to 80 characters
Fehler name_ordnername();    // name check: not usable as a folder name
Fehler name_kein_freier();   // place check: no free name
Fehler zusatz_zu_gross();
Fehler zusatz_zu_tief();
Fehler zusatz_kein_objekt();
Fehler konto_ueberschneidung();
Fehler konto_bleibt();
Fehler liste();
Fehler offen();
Fehler fehlt_ordner();
Fehler fehlt_ort();
Fehler kein_ordner();
// The list keeps paths as text: a path that is none cannot be stored or found again.
Fehler kein_text(std::string const& pfad);
Fehler system_ordner();
Fehler system_ort();
Fehler im_alten_ordner();
Fehler im_alten_ort();
Fehler enthaelt_alten();
Fehler gleich();
Fehler app_ordner();
Fehler app_ort();
Fehler zu_gross();
Fehler netz();
Fehler schreibschutz_ordner();
Fehler schreibschutz_ort();
Fehler schreibschutz_anlegen(std::string const& text);
Fehler schreibschutz_marke(std::string const& text);
Fehler andere_marke();
Fehler mehrdeutig();
Fehler ist_konto();
Fehler nicht_gefunden();
Fehler lokal_offen();
}  // namespace fehler

// The sentences of the switch and the give-up. Their answers carry a German
// text alone, so these have no code; the command picks one where it answers.
namespace wechseltext {
std::string konto_geaendert();
std::string nicht_angelegt(std::string const& grund);
std::string wahl_geaendert();
std::string gewaehlt_fehlt(std::string const& grund);  // `grund`: why the chosen folder is unusable
std::string nichts_ablegbar(std::string const& grund);
std::string marke_nicht_ablegbar(std::string const& grund);
std::string umzug_unerwartet(std::string const& grund);
std::string wahl_verfallen();
std::string bestaetigung_fehlt();
std::string kein_eigener();
std::string noch_erreichbar();
std::string vorgabe_am_ort();
std::string nicht_anlegbar(std::string const& pfad, std::string const& grund);
std::string nicht_lesbar(std::string const& pfad);
std::string nicht_beschreibbar(std::string const& pfad);
}  // namespace wechseltext

// The plain answer: `ok` true exactly when there is no error.
struct Antwort {
    std::optional<Fehler> fehler;

    bool ok() const { return !fehler; }
    static Antwort gut() { return {}; }
    static Antwort mit(Fehler f) { return Antwort{std::move(f)}; }
    json als_json() const;  // {"ok": …, "fehler": …}, "fehler" left out when none
};

}  // namespace ablage
