/*
 * Turns list entries into what the page shows. ansicht_bilden fills an EintragAnsicht from the
 * entry and from the account folder that konto_fuer_ansicht finds, and als_json writes it out.
 * anzeige_pfad, name_aus_pfad and wolke_erkennen derive the shown path, the name and the cloud
 * service from paths. Entries that are not `lokal` all describe the account folder; local ones
 * describe their own folder as eintrag_zustand finds it now.
 */
#include "ordnerliste/ansicht.h"

#include <cstdlib>

#include "gemeinsam/text.h"
#include "ablage/pfad.h"
#include "ablage/konto.h"

namespace ordnerliste {

using namespace ablage;

json EintragAnsicht::als_json() const {
    json j = json::object();
    j["id"] = id;
    j["art"] = art;
    j["name"] = name;
    j["ort"] = ort;
    j["erreichbar"] = erreichbar;
    j["zustand"] = zustand;
    j["wolke"] = wolke ? json(*wolke) : json(nullptr);
    j["angelegt"] = angelegt;
    // A zusatz that is not an object is sent as an empty object; an object is written with its
    // keys sorted.
    j["zusatz"] = gemeinsam::json_sortiert(zusatz.is_object() ? zusatz : json::object());
    return j;
}

KontoFuerAnsicht konto_fuer_ansicht(Ablage const& ablage) {
    // A ready account folder comes first; failing that, its stored path with bereit false; with
    // neither, pfad stays empty and bereit false.
    if (auto bereit = ablage::kontoordner_bereit(ablage.wahl(), ablage.orte())) return {*bereit, true};
    if (auto pfad = ablage::kontoordner_pfad(ablage.wahl(), ablage.orte())) return {*pfad, false};
    return {};
}

Ansicht ansicht_bilden(Eintrag& e, KontoFuerAnsicht const& konto, std::optional<Pfad> const& profil) {
    Ansicht a;
    EintragAnsicht& v = a.ansicht;
    if (e.art != art_lokal) {
        // Without its own name, such an entry is named after the account folder's last component,
        // cleaned by name_bereinigen. When no usable component exists, it is called "Lorvo".
        v.name = e.name ? *e.name : name_aus_pfad(konto.pfad).value_or("Lorvo");
        v.ort = anzeige_pfad(konto.pfad);
        v.erreichbar = konto.bereit;
        v.zustand = konto.bereit ? "da" : "nicht_gefunden";
        v.wolke = wolke_erkennen(konto.pfad, profil);
    } else {
        // eintrag_zustand may find the folder moved and update e.pfad; verschoben passes that on
        // so the caller can save the list.
        auto z = eintrag_zustand(e);
        a.verschoben = z.verschoben;
        switch (z.zustand) {
            case Zustand::da:
                // A local entry that is the account folder is shown as ist_konto and stays
                // unreachable. An empty account path is passed as none, so it matches no entry.
                if (ist_kontoordner(e, konto.pfad.empty() ? std::nullopt : std::optional<Pfad>(konto.pfad))) {
                    v.zustand = "ist_konto";
                } else {
                    v.zustand = "da";
                    v.erreichbar = true;
                }
                break;
            case Zustand::nicht_gefunden: v.zustand = "nicht_gefunden"; break;
            case Zustand::mehrdeutig: v.zustand = "mehrdeutig"; break;
        }
        v.ort = e.pfad ? anzeige_pfad(Pfad(*e.pfad)) : std::string();
        v.name = e.name.value_or("");
        // Cloud detection runs only for reachable local entries with a path; the others keep wolke
        // empty.
        if (v.erreichbar && e.pfad) v.wolke = wolke_erkennen(Pfad(*e.pfad), profil);
    }
    v.id = e.id;
    v.art = e.art;
    v.angelegt = e.angelegt;
    v.zusatz = e.zusatz;
    return a;
}

std::string anzeige_pfad(Pfad const& pfad) {
    std::string t = gemeinsam::pfad_text(pfad);
    // Only the long-path prefix before a drive path is stripped, so "\\?\C:\x" shows as "C:\x". A
    // "\\?\UNC\" path is kept whole, and any other text is unchanged.
    if (t.rfind(R"(\\?\)", 0) != 0) return t;
    if (t.rfind(R"(\\?\UNC\)", 0) == 0) return t;
    return t.substr(4);
}

std::optional<std::string> name_aus_pfad(Pfad const& pfad) {
    // Trailing separators and "." name no component of their own.
    Pfad letzte;
    // For "/a/b/" the components are "/", "a", "b" and "". The empty one is skipped, so "b" ends
    // up last.
    for (auto const& teil : pfad) {
        if (teil.empty() || teil == ".") continue;
        letzte = teil;
    }
    // A path made only of a root, like "/", leaves the root itself as the last component and
    // yields none.
    if (letzte.empty() || letzte == ".." || letzte == pfad.root_directory() || letzte == pfad.root_name())
        return std::nullopt;
    return name_bereinigen(gemeinsam::pfad_text(letzte));
}

namespace {

std::string ascii_klein(std::string t) {
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
}

bool enthaelt(std::string const& t, char const* teil) { return t.find(teil) != std::string::npos; }

std::size_t teile(Pfad const& p) {
    std::size_t n = 0;
    for (auto const& teil : p)
        if (!teil.empty()) ++n;
    return n;
}

}  // namespace

std::optional<std::string> wolke_erkennen(Pfad const& pfad, std::optional<Pfad> const& profil) {
    Pfad p = kanonisch_oder_selbst(pfad);
    if (profil) {
        Pfad h = kanonisch_oder_selbst(*profil);
        if (liegt_in_oder_gleich(p, h / "Library" / "Mobile Documents")) return "icloud";
        Pfad c = h / "Library" / "CloudStorage";
        if (liegt_in_oder_gleich(p, c)) {
            // The first component below CloudStorage names the service and the account.
            std::string dienst;
            // i counts p's non-empty components, and the one at index tiefe is the first below
            // CloudStorage. With h = /Users/x, c has five components (/, Users, x, Library,
            // CloudStorage), so p's sixth component is taken and lowered. Both paths are
            // canonical, so their components line up.
            std::size_t i = 0, tiefe = teile(c);
            for (auto const& teil : p) {
                if (teil.empty()) continue;
                if (i++ == tiefe) {
                    dienst = ascii_klein(gemeinsam::pfad_text(teil));
                    break;
                }
            }
            // The order of the checks decides: a name containing both "icloud" and "onedrive"
            // counts as icloud. An unmatched name, or none when p is CloudStorage itself, gives
            // "cloud".
            if (enthaelt(dienst, "clouddocs") || enthaelt(dienst, "icloud") || enthaelt(dienst, "mobile documents"))
                return "icloud";
            if (enthaelt(dienst, "onedrive")) return "onedrive";
            if (enthaelt(dienst, "dropbox")) return "dropbox";
            if (enthaelt(dienst, "google") || enthaelt(dienst, "drivefs")) return "google";
            return "cloud";
        }
        static constexpr std::pair<char const*, char const*> ordner[] = {
            {"Dropbox", "dropbox"},    {"OneDrive", "onedrive"}, {"Google Drive", "google"},
            {"iCloudDrive", "icloud"}, {"Nextcloud", "cloud"},
        };
        // These profile folders are tried only when p lies neither under Mobile Documents nor
        // under CloudStorage.
        for (auto const& [name, art] : ordner)
            if (liegt_in_oder_gleich(p, h / name)) return std::string(art);
    }
    // This check does not depend on the profile: a path inside the folder that any of these
    // variables names is onedrive. Unset or empty variables are skipped.
    for (char const* variable : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
        char const* wert = std::getenv(variable);
        if (wert && *wert && liegt_in_oder_gleich(p, kanonisch_oder_selbst(Pfad(wert)))) return "onedrive";
    }
    return std::nullopt;
}

}  // namespace ordnerliste
