#include "ordnerliste/suche.h"

#include <mutex>
#include <shared_mutex>

#include "gemeinsam/text.h"
#include "ordnerliste/befehle.h"
#include "ordnerliste/marke.h"
#include "ordnerliste/pfad.h"
#include "ordnerliste/zustaende.h"

namespace ordnerliste {

namespace fs = std::filesystem;

json SuchAntwort::als_json() const {
    json j = json::object();
    j["abgebrochen"] = abgebrochen;
    if (abgelehnt) fehler_schreiben(j, "abgelehnt", *abgelehnt);
    if (eintrag) j["eintrag"] = eintrag->als_json();
    if (befund) {
        json b = json::object();
        b["dateien"] = befund->dateien;
        b["ordner"] = befund->ordner;
        b["gekuerzt"] = befund->gekuerzt;
        b["obsidian"] = befund->obsidian;
        b["lorvo"] = befund->lorvo;
        b["wieder"] = befund->wieder;
        b["wolke"] = befund->wolke ? json(*befund->wolke) : json(nullptr);
        b["ausgelagert"] = befund->ausgelagert;
        b["ausgelagert_bytes"] = befund->ausgelagert_bytes;
        j["befund"] = std::move(b);
    }
    return j;
}

namespace {

// ordner_suchen once the folder dialog answered.
aufruf::Rueckgabe suchen_gewaehlt(schale::App& app, std::string const& id, Ordnerwahl const& gewaehlt) {
    Liste& liste = liste_von(app);
    if (!gewaehlt) return aufruf::ablehnen(gewaehlt.fehler());
    if (!*gewaehlt) {
        SuchAntwort a;
        a.abgebrochen = true;
        return a.als_json();
    }

    std::shared_lock geteilt(sperre_von(app).mutex);
    KontoFuerAnsicht konto = konto_fuer_ansicht(app);
    auto profil = app.bekannter_ordner(schale::BekannterOrdner::profil);

    auto k = kanonisch(**gewaehlt);
    std::error_code ec;
    if (!k || !fs::is_directory(*k, ec)) return SuchAntwort::abgelehnt_mit(fehler::fehlt_ordner()).als_json();

    std::lock_guard lock(liste.mutex);
    auto& ordner = liste.liste.ordner;
    std::size_t i = 0;
    while (i < ordner.size() && !(ordner[i].id == id && ordner[i].art == art_lokal)) ++i;
    if (i == ordner.size()) return SuchAntwort::abgelehnt_mit(fehler::unbekannt()).als_json();
    if (marken_kennung(*k) != id) return SuchAntwort::abgelehnt_mit(fehler::andere_marke()).als_json();

    std::vector<Fernhalten> fern;
    // Without any account folder there is nothing to keep apart; an empty path would contain everything.
    if (!konto.pfad.empty()) fern.push_back({konto.pfad, true});
    for (auto const& e : ordner)
        if (e.art == art_lokal && e.id != id && e.pfad && ordner_finden(e)) fern.push_back({Pfad(*e.pfad), false});
    if (auto f = ueberschneidung_pruefen(*k, fern)) return SuchAntwort::abgelehnt_mit(*f).als_json();

    Ordnerliste kopie = liste.liste;
    kopie.ordner[i].pfad = gemeinsam::pfad_text(*k);
    if (auto s = liste_speichern(liste, kopie); !s)
        return SuchAntwort::abgelehnt_mit(fehler_speichern(s.fehler())).als_json();
    liste.liste = std::move(kopie);

    SuchAntwort a;
    a.eintrag = ansicht_bilden(ordner[i], konto, profil).ansicht;
    return a.als_json();
}

}  // namespace

void ordner_suchen(schale::App& app, aufruf::Aufruf aufruf, aufruf::Fertig fertig) {
    aufruf::Argumente arg(aufruf);
    auto id = arg.text("id");
    if (!id) return fertig(aufruf::ablehnen(id.fehler()));
    Liste& liste = liste_von(app);

    std::optional<Pfad> start;
    {
        std::lock_guard lock(liste.mutex);
        for (auto const& e : liste.liste.ordner) {
            if (e.id != *id) continue;
            std::error_code ec;
            if (e.pfad && fs::is_directory(Pfad(*e.pfad).parent_path(), ec)) start = Pfad(*e.pfad).parent_path();
            break;
        }
    }
    if (!start) start = app.bekannter_ordner(schale::BekannterOrdner::dokumente);

    // No thread waits while the dialog is open; the rest runs once it answered.
    ordner_dialog(app, "Lorvo-Ordner suchen", start, [&app, id = *id, fertig](Ordnerwahl gewaehlt) {
        fertig(aufruf::geschuetzt([&] { return suchen_gewaehlt(app, id, gewaehlt); }));
    });
}

}  // namespace ordnerliste
