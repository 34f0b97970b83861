/*
 * Builds the error records that commands answer with. Each Fehler carries a short code plus a
 * German and an English text, and als_json writes them as one object. Each function in the fehler
 * namespace returns a new record with fixed texts, some with a caller's text appended. Several
 * records share a code, so telling them apart needs their texts. The wechseltext functions return
 * German text only, with no code.
 */
#include "ablage/fehler.h"

namespace ablage {

// Every record in this file is built here: the code first, then the German text, then the English.
Fehler Fehler::neu(std::string_view code, std::string de, std::string en) {
    return Fehler{code, std::move(de), std::move(en)};
}

// Always an object with exactly the three keys code, de and en.
json Fehler::als_json() const {
    json j = json::object();
    j["code"] = std::string(code);
    j["de"] = de;
    j["en"] = en;
    return j;
}

// Overwrites any value already under that key in objekt.
void fehler_schreiben(json& objekt, std::string_view schluessel, Fehler const& fehler) {
    objekt[std::string(schluessel)] = fehler.als_json();
}

// The caller's text goes unchanged into both languages, so it stays untranslated.
Fehler fehler_speichern(std::string const& text) {
    return Fehler::neu("speichern", "Die Liste ließ sich nicht speichern: " + text,
                       "The list could not be saved: " + text);
}

// ok is always written; the fehler record only when one is set.
json Antwort::als_json() const {
    json j = json::object();
    j["ok"] = ok();
    if (fehler) fehler_schreiben(j, "fehler", *fehler);
    return j;
}

namespace fehler {

// The German and English texts are kept in step, so a change to one needs the same change in the
// other.
Fehler voll() {
    return Fehler::neu("voll", "Die Liste ist voll — nimm einen Ordner heraus, bevor du einen hinzufügst.",
                       "The list is full — remove a folder before adding one.");
}
Fehler unbekannt() {
    return Fehler::neu("unbekannt", "Diesen Lorvo-Ordner gibt es in der Liste nicht.",
                       "This Lorvo folder is not in the list.");
}
// Three records share the code name: this one, name_ordnername and name_kein_freier. The 1 to 80
// in the text mirrors max_name in the entry rules, so both change together.
Fehler name_laenge() {
    return Fehler::neu("name", "Der Name braucht 1 bis 80 Zeichen.", "The name needs 1 to 80 characters.");
}
Fehler name_ordnername() {
    return Fehler::neu("name", "Dieser Name geht nicht als Ordnername — nimm einen anderen (1–80 Zeichen).",
                       "This name cannot be used for a folder — choose another one (1–80 characters).");
}
Fehler name_kein_freier() {
    return Fehler::neu("name", "Kein freier Name an diesem Ort.", "No free name at this place.");
}
// The 4 KB in the text matches max_zusatz, 4096 bytes of compact text. Changing the limit means
// changing both texts here.
Fehler zusatz_zu_gross() {
    return Fehler::neu("zusatz", "zusatz ist zu groß (höchstens 4 KB).", "zusatz is too large (at most 4 KB).");
}
// The 124 levels are written out by hand, while the check uses max_zusatz_tiefe, which is derived
// from gemeinsam::json_max_tiefe. A change there needs this text changed too.
Fehler zusatz_zu_tief() {
    return Fehler::neu("zusatz", "zusatz ist zu tief verschachtelt (höchstens 124 Ebenen).",
                       "zusatz is nested too deeply (at most 124 levels).");
}
// The three zusatz records share the code zusatz and match the three ZusatzMangel cases by name.
Fehler zusatz_kein_objekt() {
    return Fehler::neu("zusatz", "zusatz muss ein Objekt sein.", "zusatz must be an object.");
}
// konto_ueberschneidung and konto_bleibt share the code konto.
Fehler konto_ueberschneidung() {
    return Fehler::neu(
        "konto",
        "Das ist der Ordner deines Kontos (oder er liegt darin bzw. enthält ihn) — wähle einen Ordner daneben.",
        "That is your account's folder (or it lies inside it or contains it) — choose a folder next to it.");
}
Fehler konto_bleibt() {
    return Fehler::neu("konto", "Der Ordner deines Kontos bleibt in der Liste.", "Your account's folder stays in the list.");
}
// Like konto_ueberschneidung, but about folders already in the list, and under its own code,
// liste.
Fehler liste() {
    return Fehler::neu("liste",
                       "Das ist schon ein Lorvo-Ordner deiner Liste (oder er liegt darin bzw. enthält einen) — wähle "
                       "einen Ordner daneben.",
                       "That already is a Lorvo folder in your list (or it lies inside one or contains one) — choose "
                       "a folder next to it.");
}
Fehler offen() {
    return Fehler::neu("offen", "Dieser Ordner ist gerade offen — öffne zuerst einen anderen.",
                       "This folder is open right now — open another one first.");
}
// fehlt_ordner and fehlt_ort share the code fehlt. In the _ordner and _ort pairs below, the first
// means the folder itself and the second a place to create one.
Fehler fehlt_ordner() { return Fehler::neu("fehlt", "Diesen Ordner gibt es nicht.", "This folder does not exist."); }
Fehler fehlt_ort() { return Fehler::neu("fehlt", "Diesen Ort gibt es nicht.", "This place does not exist."); }
Fehler kein_ordner() { return Fehler::neu("kein_ordner", "Das ist kein Ordner.", "That is not a folder."); }
// The path is put into both texts as given, under the same code as kein_ordner.
Fehler kein_text(std::string const& pfad) {
    return Fehler::neu("kein_ordner", "Der Ordnerpfad ist kein gültiger Text: " + pfad,
                       "The folder path is not valid text: " + pfad);
}
Fehler system_ordner() {
    return Fehler::neu("system",
                       "Das ist ein Ordner des Systems — wähle einen eigenen Ordner, zum Beispiel in Dokumente.",
                       "That is a system folder — choose a folder of your own, for example in Documents.");
}
Fehler system_ort() {
    return Fehler::neu("system", "Das ist ein Ordner des Systems — wähle einen eigenen Ort, zum Beispiel Dokumente.",
                       "That is a system folder — choose a place of your own, for example Documents.");
}
Fehler im_alten_ordner() {
    return Fehler::neu("im_alten", "Dieser Ordner liegt im jetzigen Ordner von Lorvo.",
                       "This folder is inside Lorvo's current folder.");
}
Fehler im_alten_ort() {
    return Fehler::neu("im_alten", "Dieser Ort liegt im jetzigen Ordner von Lorvo.",
                       "This place is inside Lorvo's current folder.");
}
// enthaelt_alten has its own code, separate from the two im_alten records.
Fehler enthaelt_alten() {
    return Fehler::neu("enthaelt_alten", "Dieser Ordner enthält den jetzigen Ordner von Lorvo — wähle einen daneben.",
                       "This folder contains Lorvo's current folder — choose one next to it.");
}
Fehler gleich() { return Fehler::neu("gleich", "Das ist schon der Ordner von Lorvo.", "That already is Lorvo's folder."); }
Fehler app_ordner() {
    return Fehler::neu("app",
                       "Das ist der Datenordner der App selbst — dort gehören deine Dateien nicht hin (ein „App "
                       "löschen“ nähme sie mit).",
                       "That is the app's own data folder — your files do not belong there (deleting the app would "
                       "take them along).");
}
Fehler app_ort() {
    return Fehler::neu("app", "Das ist der Datenordner der App selbst — dort gehören deine Dateien nicht hin.",
                       "That is the app's own data folder — your files do not belong there.");
}
Fehler zu_gross() {
    return Fehler::neu("zu_gross",
                       "Wähle einen Ordner darin, nicht den ganzen — sonst läse Lorvo alles ein, was dort liegt.",
                       "Choose a folder inside it, not the whole one — otherwise Lorvo would read in everything "
                       "stored there.");
}
Fehler netz() {
    return Fehler::neu(
        "netz", "Das ist ein Netzlaufwerk. Lorvo braucht einen Ordner auf diesem Gerät (iCloud Drive und OneDrive gehen).",
        "That is a network drive. Lorvo needs a folder on this device (iCloud Drive and OneDrive work).");
}
// Four records share schreibschutz: the two fixed ones and two that append the caller's reason.
Fehler schreibschutz_ordner() {
    return Fehler::neu("schreibschutz", "In diesen Ordner darf Lorvo nicht schreiben.", "Lorvo may not write to this folder.");
}
Fehler schreibschutz_ort() {
    return Fehler::neu("schreibschutz", "An diesem Ort darf Lorvo keinen Ordner anlegen.",
                       "Lorvo may not create a folder at this place.");
}
// The reason follows a colon in both languages, untranslated.
Fehler schreibschutz_anlegen(std::string const& text) {
    return Fehler::neu("schreibschutz", "Der Ordner ließ sich nicht anlegen: " + text,
                       "The folder could not be created: " + text);
}
Fehler schreibschutz_marke(std::string const& text) {
    return Fehler::neu("schreibschutz", "Die Marke ließ sich nicht schreiben: " + text,
                       "The marker could not be written: " + text);
}
Fehler andere_marke() {
    return Fehler::neu("andere_marke",
                       "Das ist nicht dieser Lorvo-Ordner (seine Marke fehlt oder gehört einem anderen Ordner).",
                       "That is not this Lorvo folder (its marker is missing or belongs to another folder).");
}
Fehler mehrdeutig() {
    return Fehler::neu("mehrdeutig",
                       "Diesen Lorvo-Ordner gibt es zweimal (eine Kopie?) — zeig Lorvo mit „Suchen …“, welcher es ist.",
                       "This Lorvo folder exists twice (a copy?) — use “Find …” to show Lorvo which one it is.");
}
// The German text names the account entry's id, "konto", while the English says the account
// folder.
Fehler ist_konto() {
    return Fehler::neu("ist_konto", "Dieser Ordner ist inzwischen der Ordner deines Kontos — öffne „konto“.",
                       "This folder has meanwhile become your account's folder — open the account folder.");
}
Fehler nicht_gefunden() {
    return Fehler::neu("nicht_gefunden",
                       "Diesen Lorvo-Ordner findet Lorvo nicht mehr (verschoben, umbenannt oder gelöscht) — Lorvo liest "
                       "und legt dort nichts an.",
                       "Lorvo cannot find this Lorvo folder any more (moved, renamed or deleted) — Lorvo neither reads "
                       "nor creates anything there.");
}
Fehler lokal_offen() {
    return Fehler::neu("lokal_offen",
                       "Gerade ist ein Lorvo-Ordner nur auf diesem Gerät offen — öffne zuerst den Ordner deines Kontos.",
                       "A Lorvo folder that lives only on this device is open — open your account's folder first.");
}

}  // namespace fehler
namespace wechseltext {

std::string konto_geaendert() {
    return "Der Ordner deines Kontos hat sich inzwischen geändert — bitte noch einmal wählen.";
}
// grund follows a colon as given, so an empty grund leaves the sentence ending in a colon and a
// space.
std::string nicht_angelegt(std::string const& grund) { return "Der Ordner ließ sich nicht anlegen: " + grund; }
std::string wahl_geaendert() {
    return "Im gewählten Ordner hat sich inzwischen etwas geändert — bitte noch einmal wählen.";
}
// Here grund comes first and the fixed clause is appended, so grund stands as the start of the
// sentence.
std::string gewaehlt_fehlt(std::string const& grund) {
    return grund + " — Lorvo zieht erst um, wenn er wieder da ist.";
}
std::string nichts_ablegbar(std::string const& grund) {
    return "Im gewählten Ordner ließ sich nichts ablegen: " + grund;
}
std::string marke_nicht_ablegbar(std::string const& grund) {
    return "Im gewählten Ordner ließ sich die Marke nicht ablegen: " + grund;
}
std::string umzug_unerwartet(std::string const& grund) { return "Der Umzug ist unerwartet abgebrochen: " + grund; }
std::string wahl_verfallen() { return "Diese Wahl gilt nicht mehr — bitte den Ordner noch einmal wählen"; }
std::string bestaetigung_fehlt() { return "Aufgeben braucht die Bestätigung"; }
std::string kein_eigener() { return "Es ist kein eigener Ordner gewählt — Lorvo arbeitet schon in der Vorgabe."; }
std::string noch_erreichbar() {
    return "Der gewählte Ordner ist erreichbar — aufgeben geht nur, wenn er fehlt. Zum Wechseln „Ordner "
           "wählen …“.";
}
std::string vorgabe_am_ort() {
    return "Die Vorgabe liegt am Ort des fehlenden Ordners — Lorvo kann dorthin nicht zurück.";
}
// Both values are inserted as given: pfad after the word Ordner, grund after the colon.
std::string nicht_anlegbar(std::string const& pfad, std::string const& grund) {
    return "Ordner " + pfad + " nicht anlegbar: " + grund;
}
std::string nicht_lesbar(std::string const& pfad) { return "Ordner " + pfad + " nicht lesbar"; }
std::string nicht_beschreibbar(std::string const& pfad) { return "In " + pfad + " darf Lorvo nicht schreiben."; }

}  // namespace wechseltext

}  // namespace ablage
