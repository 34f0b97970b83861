// Renaming, removing, remembering and showing one entry.
#include <mutex>
#include <shared_mutex>

#include "gemeinsam/json.h"
#include "ordnerliste/befehle.h"
#include "ordnerliste/pfad.h"
#include "ordnerliste/zustaende.h"
#include "ordnerwahl/konto.h"
#include "ordnerwahl/sperre.h"

namespace ordnerliste {

namespace fs = std::filesystem;

aufruf::Rueckgabe ordner_umbenennen(schale::App& app, aufruf::Aufruf const& aufruf) {
    aufruf::Argumente arg(aufruf);
    auto id = arg.text("id");
    if (!id) return aufruf::ablehnen(id.fehler());
    auto name = arg.text("name");
    if (!name) return aufruf::ablehnen(name.fehler());
    Liste& liste = liste_von(app);
    std::shared_lock geteilt(sperre_von(app).mutex);
    auto sauber = name_bereinigen(*name);
    if (!sauber) return Antwort::mit(fehler::name_laenge()).als_json();
    return eintrag_aendern(liste, *id, [&](Ordnerliste& kopie, std::size_t i) -> std::optional<Fehler> {
               kopie.ordner[i].name = *sauber;
               return std::nullopt;
           })
        .als_json();
}

aufruf::Rueckgabe ordner_aus_liste(schale::App& app, aufruf::Aufruf const& aufruf) {
    aufruf::Argumente arg(aufruf);
    auto id = arg.text("id");
    if (!id) return aufruf::ablehnen(id.fehler());
    Liste& liste = liste_von(app);
    std::shared_lock geteilt(sperre_von(app).mutex);
    return eintrag_aendern(liste, *id, [](Ordnerliste& kopie, std::size_t i) -> std::optional<Fehler> {
               if (kopie.ordner[i].id == konto_id) return fehler::konto_bleibt();
               if (kopie.ordner[i].id == kopie.aktiv) return fehler::offen();
               kopie.ordner.erase(kopie.ordner.begin() + static_cast<std::ptrdiff_t>(i));
               return std::nullopt;
           })
        .als_json();
}

aufruf::Rueckgabe ordner_merken(schale::App& app, aufruf::Aufruf const& aufruf) {
    aufruf::Argumente arg(aufruf);
    auto id = arg.text("id");
    if (!id) return aufruf::ablehnen(id.fehler());
    // Any value arrives; one that is no object is answered, not rejected.
    auto zusatz = arg.wert("zusatz");
    if (!zusatz) return aufruf::ablehnen(zusatz.fehler());
    Liste& liste = liste_von(app);
    std::shared_lock geteilt(sperre_von(app).mutex);
    if (!(*zusatz)->is_object()) return Antwort::mit(fehler::zusatz_kein_objekt()).als_json();
    if (gemeinsam::json_kompakt(gemeinsam::json_sortiert(**zusatz)).size() > max_zusatz)
        return Antwort::mit(fehler::zusatz_zu_gross()).als_json();
    return eintrag_aendern(liste, *id, [&](Ordnerliste& kopie, std::size_t i) -> std::optional<Fehler> {
               kopie.ordner[i].zusatz = **zusatz;
               return std::nullopt;
           })
        .als_json();
}

aufruf::Rueckgabe ordner_zeigen(schale::App& app, aufruf::Aufruf const& aufruf) {
    aufruf::Argumente arg(aufruf);
    auto id = arg.text_opt("id");
    if (!id) return aufruf::ablehnen(id.fehler());
    std::shared_lock geteilt(sperre_von(app).mutex);

    Pfad ordner;
    if (!*id) {
        auto w = ordnerwahl::aktuelle_wurzel(app);
        if (!w) return aufruf::ablehnen(w.fehler());
        ordner = *w;
    } else if (**id == konto_id) {
        auto k = ordnerwahl::kontoordner_bereit(app);
        if (!k) return aufruf::ablehnen(k.fehler());
        ordner = *k;
    } else {
        auto liste = app.zustand<Liste>();
        if (!liste) return aufruf::ablehnen("Keine Liste der Lorvo-Ordner");
        std::lock_guard lock(liste->mutex);
        Eintrag* e = nullptr;
        for (auto& x : liste->liste.ordner)
            if (x.id == **id && x.art == art_lokal) {
                e = &x;
                break;
            }
        if (!e) return aufruf::ablehnen("Diesen Lorvo-Ordner gibt es in der Liste nicht");
        auto z = eintrag_zustand(*e);
        if (z.verschoben) (void)liste_speichern(*liste, liste->liste);
        if (z.zustand != Zustand::da) return aufruf::ablehnen(nicht_erreichbar_text(*e));
        auto f = ordner_finden(*e);
        if (!f) return aufruf::ablehnen(f.fehler());
        ordner = *f;
    }
    std::error_code ec;
    Pfad absolut = fs::absolute(ordner, ec);
    if (ec) absolut = ordner;
    if (auto s = app.im_dateimanager_zeigen(absolut); !s) return aufruf::ablehnen(s.fehler());
    return json(nullptr);
}

}  // namespace ordnerliste
