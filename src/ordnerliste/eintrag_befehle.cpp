// Renaming, removing, remembering and showing one entry.
#include "gemeinsam/json.h"
#include "ordnerliste/befehle.h"
#include "ablage/pfad.h"
#include "ablage/konto.h"
#include "ablage/sperre.h"
#include "ablage/wurzel.h"

namespace ordnerliste {

using namespace ablage;

namespace fs = std::filesystem;

// Reads `id` and `name`, where a missing argument rejects the call, then cleans the name before
// touching the list. The step runs synchronously inside eintrag_aendern under the list mutex, so
// capturing `sauber` by reference is sound.
aufruf::Rueckgabe ordner_umbenennen(schale::App&, Ablage& ablage, aufruf::Aufruf const& aufruf,
                                    ablage::GeteilterGriff const& griff) {
    aufruf::Argumente arg(aufruf);
    auto id = arg.text("id");
    if (!id) return aufruf::ablehnen(id.fehler());
    auto name = arg.text("name");
    if (!name) return aufruf::ablehnen(name.fehler());
    Liste& liste = ablage.liste();
    griff_verlangen(griff);
    auto sauber = name_bereinigen(*name);
    // A name that name_bereinigen refuses becomes a name-length error inside the JSON answer
    // rather than a rejected call, and nothing is saved.
    if (!sauber) return Antwort::mit(fehler::name_laenge()).als_json();
    // `i` is the entry's position in the held list, and it matches the copy because the copy is
    // taken from that same list under the same lock.
    return eintrag_aendern(liste, *id, [&](Ordnerliste& kopie, std::size_t i) -> std::optional<Fehler> {
               kopie.ordner[i].name = *sauber;
               return std::nullopt;
           })
        .als_json();
}

// Removes one entry from the list. The account entry and the entry that is open are both refused,
// and a refused step leaves both the file and the held list unchanged.
aufruf::Rueckgabe ordner_aus_liste(schale::App&, Ablage& ablage, aufruf::Aufruf const& aufruf,
                                   ablage::GeteilterGriff const& griff) {
    aufruf::Argumente arg(aufruf);
    auto id = arg.text("id");
    if (!id) return aufruf::ablehnen(id.fehler());
    Liste& liste = ablage.liste();
    griff_verlangen(griff);
    return eintrag_aendern(liste, *id, [](Ordnerliste& kopie, std::size_t i) -> std::optional<Fehler> {
               // The account check comes first. If the account entry is also the open one, the
               // answer is konto_bleibt, not offen.
               if (kopie.ordner[i].id == konto_id) return fehler::konto_bleibt();
               if (kopie.ordner[i].id == kopie.aktiv) return fehler::offen();
               // Only the copy loses the entry. If the save then fails, eintrag_aendern keeps the
               // held list, so the entry stays listed.
               kopie.ordner.erase(kopie.ordner.begin() + static_cast<std::ptrdiff_t>(i));
               return std::nullopt;
           })
        .als_json();
}

aufruf::Rueckgabe ordner_merken(schale::App&, Ablage& ablage, aufruf::Aufruf const& aufruf,
                                ablage::GeteilterGriff const& griff) {
    aufruf::Argumente arg(aufruf);
    auto id = arg.text("id");
    if (!id) return aufruf::ablehnen(id.fehler());
    // Any value arrives; one that is no object is answered, not rejected. It is
    // looked at where it lies: the checks come before any copy.
    auto zusatz = arg.wert("zusatz");
    if (!zusatz) return aufruf::ablehnen(zusatz.fehler());
    Liste& liste = ablage.liste();
    griff_verlangen(griff);
    // Each of the three defects is answered as its own error in the JSON body, and the value is
    // never stored.
    if (auto mangel = zusatz_pruefen(**zusatz)) {
        switch (*mangel) {
            case ZusatzMangel::kein_objekt: return Antwort::mit(fehler::zusatz_kein_objekt()).als_json();
            case ZusatzMangel::zu_gross: return Antwort::mit(fehler::zusatz_zu_gross()).als_json();
            case ZusatzMangel::zu_tief: return Antwort::mit(fehler::zusatz_zu_tief()).als_json();
        }
    }
    // Only a value that passed the checks is copied and sorted. The step moves it into the entry,
    // which works because eintrag_aendern runs the step once.
    json sortiert = **zusatz;
    gemeinsam::json_sortieren(sortiert);
    return eintrag_aendern(liste, *id, [&](Ordnerliste& kopie, std::size_t i) -> std::optional<Fehler> {
               kopie.ordner[i].zusatz = std::move(sortiert);
               return std::nullopt;
           })
        .als_json();
}

// Chooses the folder in three ways: with no id, the current root; with konto_id, the account
// folder; otherwise, the folder of the local entry with that id. It then opens that folder in the
// file manager and answers null.
aufruf::Rueckgabe ordner_zeigen(schale::App& app, Ablage& ablage, aufruf::Aufruf const& aufruf,
                                ablage::GeteilterGriff const& griff) {
    aufruf::Argumente arg(aufruf);
    auto id = arg.text_opt("id");
    if (!id) return aufruf::ablehnen(id.fehler());
    griff_verlangen(griff);

    Pfad ordner;
    if (!*id) {
        auto w = aktuelle_wurzel(ablage, griff);
        if (!w) return aufruf::ablehnen(w.fehler());
        ordner = *w;
    } else if (**id == konto_id) {
        auto k = ablage::kontoordner_bereit(ablage.wahl(), ablage.orte());
        if (!k) return aufruf::ablehnen(k.fehler());
        ordner = *k;
    } else {
        // An entry found next to its old place keeps the new path only when saved;
        // the folder is shown either way.
        std::optional<gemeinsam::Ergebnis<Pfad>> gefunden;
        (void)ablage.liste().aendern([&](Ordnerliste& kopie) -> std::optional<Fehler> {
            for (auto& e : kopie.ordner)
                if (e.id == **id && e.art == art_lokal) {
                    // An entry that is not in state `da` is not searched for; it yields a failure
                    // carrying nicht_erreichbar_text.
                    if (eintrag_zustand(e).zustand != Zustand::da)
                        gefunden = gemeinsam::Ergebnis<Pfad>(gemeinsam::fehlschlag(nicht_erreichbar_text(e)));
                    else
                        gefunden = ordner_finden(e);
                    break;
                }
            return std::nullopt;
        });
        // An entry with this id that is not local also ends here, because the loop matches only
        // art_lokal.
        if (!gefunden) return aufruf::ablehnen("Diesen Lorvo-Ordner gibt es in der Liste nicht");
        if (!*gefunden) return aufruf::ablehnen(gefunden->fehler());
        ordner = **gefunden;
    }
    std::error_code ec;
    Pfad absolut = fs::absolute(ordner, ec);
    // If fs::absolute fails, the path as found is handed to the file manager unchanged.
    if (ec) absolut = ordner;
    if (auto s = app.im_dateimanager_zeigen(absolut); !s) return aufruf::ablehnen(s.fehler());
    return json(nullptr);
}

}  // namespace ordnerliste
