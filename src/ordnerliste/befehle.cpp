// Listing, adding and opening folders.
#include "ordnerliste/befehle.h"

#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"
#include "ordner/beobachter.h"
#include "ordnerliste/ansicht.h"
#include "ordnerliste/marke.h"
#include "ordnerliste/pfad.h"
#include "ordnerliste/suche.h"
#include "ordnerliste/zustaende.h"
#include "ordnerwahl/inhalt.h"
#include "ordnerwahl/konto.h"
#include "ordnerwahl/pruefung.h"
#include "ordnerwahl/sperre.h"

namespace ordnerliste {

namespace fs = std::filesystem;

namespace {

std::optional<Pfad> profil_von(schale::App& app) { return app.bekannter_ordner(schale::BekannterOrdner::profil); }

json oeffnen_antwort(bool ok, bool neu_laden, Liste const& liste, std::optional<Fehler> const& f = {}) {
    json j = json::object();
    j["ok"] = ok;
    j["neuLaden"] = neu_laden;
    j["aktiv"] = liste.liste.aktiv;
    j["epoche"] = liste.epoche.load();
    if (f) fehler_schreiben(j, "fehler", *f);
    return j;
}

// The ids of every entry, for a fresh one.
std::vector<std::string> kennungen(Ordnerliste const& l) {
    std::vector<std::string> ids;
    for (auto const& e : l.ordner) ids.push_back(e.id);
    return ids;
}

}  // namespace

aufruf::Rueckgabe ordner_liste(schale::App& app, aufruf::Aufruf const& aufruf) {
    aufruf::Argumente arg(aufruf);
    if (!arg.gueltig()) return aufruf::ablehnen(arg.fehler());
    Liste& liste = liste_von(app);
    std::shared_lock geteilt(sperre_von(app).mutex);
    KontoFuerAnsicht konto = konto_fuer_ansicht(app);
    auto profil = profil_von(app);

    std::lock_guard lock(liste.mutex);
    json ordner = json::array();
    bool verschoben = false;
    for (auto& e : liste.liste.ordner) {
        auto a = ansicht_bilden(e, konto, profil);
        verschoben = verschoben || a.verschoben;
        ordner.push_back(a.ansicht.als_json());
    }
    // The answer is the same when this save fails; the next one carries the new paths.
    if (verschoben) (void)liste_speichern(liste, liste.liste);
    json j = json::object();
    j["aktiv"] = liste.liste.aktiv;
    j["epoche"] = liste.epoche.load();
    j["ordner"] = std::move(ordner);
    return j;
}

namespace {

// ordner_hinzufuegen once the folder dialog answered.
aufruf::Rueckgabe hinzufuegen_gewaehlt(schale::App& app, bool const neu, std::string const& name_text,
                                       Ordnerwahl const& gewaehlt) {
    std::error_code ec;
    if (!gewaehlt) return aufruf::ablehnen(gewaehlt.fehler());
    if (!*gewaehlt) {
        SuchAntwort a;
        a.abgebrochen = true;
        return a.als_json();
    }
    Pfad const wahl = **gewaehlt;

    Liste& liste = liste_von(app);
    std::shared_lock geteilt(sperre_von(app).mutex);

    // An add never compares with "the current folder"; the account folder and the
    // default one are kept apart like list folders, with their own code.
    ordnerwahl::Pruefumfeld umfeld = ordnerwahl::pruefumfeld_sammeln(app);
    umfeld.konto_ordner.reset();
    KontoFuerAnsicht konto = konto_fuer_ansicht(app);
    // No account folder at all leaves nothing to keep apart: an empty path would contain every folder.
    if (!konto.pfad.empty()) umfeld.listen_ordner.push_back({konto.pfad, true});
    if (auto vorgabe = ordnerwahl::vorgabe_ordner(app)) umfeld.listen_ordner.push_back({*vorgabe, true});
    auto profil = profil_von(app);

    std::uint64_t const angelegt = gemeinsam::jetzt_ms();
    {
        std::lock_guard lock(liste.mutex);
        if (liste.liste.ordner.size() >= max_eintraege) return SuchAntwort::abgelehnt_mit(fehler::voll()).als_json();
    }

    Pfad ordner;
    AddBefund befund;
    std::optional<std::string> marken_id;
    if (neu) {
        auto name = ordnerwahl::name_pruefen(name_text);
        if (!name) return SuchAntwort::abgelehnt_mit(name.fehler()).als_json();
        auto ziel = ordnerwahl::ort_pruefen(wahl, *name, umfeld);
        if (!ziel) return SuchAntwort::abgelehnt_mit(ziel.fehler()).als_json();
        // Exactly this one folder: an existing one is not taken over.
        if (!fs::create_directory(*ziel, ec))
            return SuchAntwort::abgelehnt_mit(
                       fehler::schreibschutz_anlegen(gemeinsam::os_fehler(
                           ec ? ec : std::make_error_code(std::errc::file_exists))))
                .als_json();
        befund.wolke = wolke_erkennen(*ziel, profil);
        ordner = kanonisch(*ziel).value_or(*ziel);
    } else {
        auto b = ordnerwahl::ordner_pruefen(wahl, umfeld);
        if (!b) return SuchAntwort::abgelehnt_mit(b.fehler()).als_json();
        ordner = b->pfad;
        befund.dateien = b->dateien;
        befund.ordner = b->ordner;
        befund.gekuerzt = b->gekuerzt;
        befund.obsidian = b->obsidian;
        befund.lorvo = b->lorvo;
        auto aus = ordnerwahl::ausgelagert_zaehlen(ordner);
        befund.ausgelagert = aus.anzahl;
        befund.ausgelagert_bytes = aus.bytes;
        befund.wolke = wolke_erkennen(ordner, profil);
        marken_id = marken_kennung(ordner);
    }
    std::string const pfad_text = gemeinsam::pfad_text(ordner);

    std::lock_guard lock(liste.mutex);
    auto& eintraege = liste.liste.ordner;
    // Another add may have taken an entry since the count, or marked this very
    // folder since its marker was read: both again under the mutex.
    if (eintraege.size() >= max_eintraege) return SuchAntwort::abgelehnt_mit(fehler::voll()).als_json();
    if (!neu) {
        marken_id = marken_kennung(ordner);
        std::vector<Fernhalten> gelistet;
        for (auto const& e : eintraege)
            if (e.art == art_lokal && e.pfad && !(marken_id && e.id == *marken_id && !ordner_finden(e)))
                gelistet.push_back({Pfad(*e.pfad), false});
        if (auto f = ueberschneidung_pruefen(ordner, gelistet)) return SuchAntwort::abgelehnt_mit(*f).als_json();
    }
    std::optional<std::size_t> bekannt;
    if (marken_id)
        for (std::size_t i = 0; i < eintraege.size(); ++i)
            if (eintraege[i].id == *marken_id) bekannt = i;

    SuchAntwort antwort;
    if (bekannt && !ordner_finden(eintraege[*bekannt])) {
        // The listed folder itself, moved where the entry does not look: take it back.
        Eintrag& e = eintraege[*bekannt];
        e.pfad = pfad_text;
        if (auto m = ordnerwahl::listenmarke_setzen(ordner, e.id); !m)
            return SuchAntwort::abgelehnt_mit(fehler::schreibschutz_marke(m.fehler())).als_json();
        if (auto s = liste_speichern(liste, liste.liste); !s)
            return SuchAntwort::abgelehnt_mit(fehler_speichern(s.fehler())).als_json();
        befund.wieder = true;
        antwort.eintrag = ansicht_bilden(e, konto, profil).ansicht;
        antwort.befund = befund;
        return antwort.als_json();
    }

    Eintrag e;
    if (marken_id && !bekannt) {
        e.id = *marken_id;  // a folder that was in the list before keeps its id
        befund.wieder = true;
    } else {
        e.id = kennung_erzeugen(kennungen(liste.liste));  // new, or a copy of a listed folder
    }
    e.art = std::string(art_lokal);
    e.name = name_aus_pfad(ordner).value_or("Lorvo-Ordner");
    e.pfad = pfad_text;
    e.angelegt = angelegt;
    if (auto m = ordnerwahl::listenmarke_setzen(ordner, e.id); !m)
        return SuchAntwort::abgelehnt_mit(fehler::schreibschutz_marke(m.fehler())).als_json();
    Ordnerliste kopie = liste.liste;
    kopie.ordner.push_back(e);
    if (auto s = liste_speichern(liste, kopie); !s)
        return SuchAntwort::abgelehnt_mit(fehler_speichern(s.fehler())).als_json();
    liste.liste = std::move(kopie);
    antwort.eintrag = ansicht_bilden(liste.liste.ordner.back(), konto, profil).ansicht;
    antwort.befund = befund;
    return antwort.als_json();
}

}  // namespace

void ordner_hinzufuegen(schale::App& app, aufruf::Aufruf aufruf, aufruf::Fertig fertig) {
    aufruf::Argumente arg(aufruf);
    auto weg = arg.text("weg");
    if (!weg) return fertig(aufruf::ablehnen(weg.fehler()));
    auto name_arg = arg.text_opt("name");
    if (!name_arg) return fertig(aufruf::ablehnen(name_arg.fehler()));
    if (*weg != "neu" && *weg != "vorhanden") return fertig(aufruf::ablehnen("weg: „neu“ oder „vorhanden“"));
    bool const neu = *weg == "neu";
    std::string const name_text = name_arg->value_or("");
    if (neu) {
        if (auto n = ordnerwahl::name_pruefen(name_text); !n) return fertig(SuchAntwort::abgelehnt_mit(n.fehler()).als_json());
    }

    std::optional<Pfad> start = app.bekannter_ordner(schale::BekannterOrdner::dokumente);
    std::error_code ec;
    if (start && !fs::is_directory(*start, ec)) start.reset();
    // No thread waits while the dialog is open, nor while the lock is asked
    // for; the rest runs once both answered.
    ordner_dialog(app, neu ? "Ort für den neuen Lorvo-Ordner wählen" : "Vorhandenen Ordner als Lorvo-Ordner öffnen", start,
                  [&app, neu, name_text, fertig](Ordnerwahl gewaehlt) {
                      std::function<aufruf::Rueckgabe()> rest = [&app, neu, name_text, gewaehlt] {
                          return hinzufuegen_gewaehlt(app, neu, name_text, gewaehlt);
                      };
                      // A failed or cancelled dialog answers without the lock.
                      if (!gewaehlt || !*gewaehlt) return fertig(aufruf::geschuetzt(rest));
                      ordnerwahl::unter_sperre(app, sperre_von(app), false, fertig, std::move(rest));
                  });
}

aufruf::Rueckgabe ordner_oeffnen(schale::App& app, aufruf::Aufruf const& aufruf) {
    aufruf::Argumente arg(aufruf);
    auto id = arg.text("id");
    if (!id) return aufruf::ablehnen(id.fehler());
    Liste& liste = liste_von(app);
    std::unique_lock exklusiv(sperre_von(app).mutex);

    std::optional<Pfad> konto;
    if (auto k = ordnerwahl::kontoordner_pfad(app)) konto = *k;

    json antwort;
    {
        std::lock_guard lock(liste.mutex);
        auto const& eintraege = liste.liste.ordner;
        std::size_t i = 0;
        while (i < eintraege.size() && eintraege[i].id != *id) ++i;
        if (i == eintraege.size()) return oeffnen_antwort(false, false, liste, fehler::unbekannt());
        if (liste.liste.aktiv == *id) return oeffnen_antwort(true, false, liste);

        Ordnerliste kopie = liste.liste;
        Eintrag& e = kopie.ordner[i];
        if (e.art == art_lokal) {
            switch (eintrag_zustand(e).zustand) {
                case Zustand::nicht_gefunden: return oeffnen_antwort(false, false, liste, fehler::nicht_gefunden());
                case Zustand::mehrdeutig: return oeffnen_antwort(false, false, liste, fehler::mehrdeutig());
                case Zustand::da: break;
            }
            if (ist_kontoordner(e, konto)) return oeffnen_antwort(false, false, liste, fehler::ist_konto());
        }
        kopie.aktiv = *id;
        if (auto s = liste_speichern(liste, kopie); !s)
            return oeffnen_antwort(false, false, liste, fehler_speichern(s.fehler()));
        liste.liste = std::move(kopie);
        liste.epoche.fetch_add(1);
        liste.gewechselt.store(true);
        antwort = oeffnen_antwort(true, true, liste);
    }
    // The page reloads and starts a watcher on the new folder itself.
    ordner::beobachter_stoppen(app);
    return antwort;
}

}  // namespace ordnerliste
