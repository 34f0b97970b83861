// Listing, adding and opening folders.
#include "ordnerliste/befehle.h"

#include <algorithm>
#include <system_error>
#include <type_traits>

#include "ablage/inhalt.h"
#include "ablage/konto.h"
#include "ablage/marke.h"
#include "ablage/pfad.h"
#include "ablage/pruefung.h"
#include "ablage/sperre.h"
#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"
#include "ordner/beobachter.h"
#include "ordner/dialog.h"
#include "ordnerliste/ansicht.h"
#include "ordnerliste/antwort.h"
#include "system/datei.h"

namespace ordnerliste {

using namespace ablage;
using ordner::Ordnerwahl;
using ordner::ordner_dialog;

namespace fs = std::filesystem;

namespace {

std::optional<Pfad> profil_von(Ablage const& ablage) { return ablage.orte().bekannter_ordner(sys::BekannterOrdner::profil); }

json oeffnen_antwort(bool ok, bool neu_laden, Liste const& liste, std::optional<Fehler> const& f = {}) {
    json j = json::object();
    j["ok"] = ok;
    j["neuLaden"] = neu_laden;
    liste.stand_lesen([&](Ordnerliste const& l, std::uint64_t epoche) {
        j["aktiv"] = l.aktiv;
        j["epoche"] = epoche;
    });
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

namespace {

json listen_antwort(Ordnerliste& l, std::uint64_t epoche, KontoFuerAnsicht const& konto,
                    std::optional<Pfad> const& profil) {
    json ordner = json::array();
    for (auto& e : l.ordner) ordner.push_back(ansicht_bilden(e, konto, profil).ansicht.als_json());
    json j = json::object();
    j["aktiv"] = l.aktiv;
    j["epoche"] = epoche;
    j["ordner"] = std::move(ordner);
    return j;
}

}  // namespace

// Under the grant the views may find moved folders and keep their new paths.
aufruf::Rueckgabe ordner_liste(schale::App&, Ablage& ablage, aufruf::Aufruf const& aufruf,
                               GeteilterGriff const& griff) {
    aufruf::Argumente arg(aufruf);
    if (!arg.gueltig()) return aufruf::ablehnen(arg.fehler());
    Liste& liste = ablage.liste();
    KontoFuerAnsicht konto = konto_fuer_ansicht(ablage);
    auto profil = profil_von(ablage);
    griff_verlangen(griff);
    json j;
    // Entries found next to their old place keep the new paths only when
    // saved; the answer is the same when the save fails. Under the shared
    // grant the epoch stands still.
    (void)liste.aendern([&](Ordnerliste& kopie) -> std::optional<Fehler> {
        j = listen_antwort(kopie, liste.epoche(), konto, profil);
        return std::nullopt;
    });
    return j;
}

// Without the lock (a move holds it) the views are a look at one copy of the
// list and its epoch, and nothing is kept.
aufruf::Rueckgabe ordner_liste_ansehen(schale::App&, Ablage& ablage, aufruf::Aufruf const& aufruf) {
    aufruf::Argumente arg(aufruf);
    if (!arg.gueltig()) return aufruf::ablehnen(arg.fehler());
    KontoFuerAnsicht konto = konto_fuer_ansicht(ablage);
    auto profil = profil_von(ablage);
    auto [kopie, epoche] = ablage.liste().stand_lesen([](Ordnerliste const& l, std::uint64_t e) {
        return std::pair{l, e};
    });
    return listen_antwort(kopie, epoche, konto, profil);
}

namespace {

// ordner_hinzufuegen once the folder dialog chose `wahl`. Taking back the
// open entry's folder moves the open folder: under a shared grant it answers
// none, to be run again under an exclusive one.
template <class G>
std::optional<aufruf::Rueckgabe> hinzufuegen_gewaehlt(schale::App& app, Ablage& ablage, G const& griff,
                                                      bool const neu, std::string const& name_text,
                                                      Pfad const& wahl) {
    constexpr bool allein = std::is_same_v<G, ExklusiverGriff>;
    griff_verlangen(griff);
    bool exklusiv_noetig = false;
    Liste& liste = ablage.liste();

    // An add never compares with "the current folder"; the account folder and the
    // default one are kept apart like list folders, with their own code.
    Pruefumfeld umfeld = pruefumfeld_sammeln(ablage);
    umfeld.konto_ordner.reset();
    KontoFuerAnsicht konto = konto_fuer_ansicht(ablage);
    // No account folder at all leaves nothing to keep apart: an empty path would contain every folder.
    if (!konto.pfad.empty()) umfeld.listen_ordner.push_back({konto.pfad, true});
    if (auto vorgabe = vorgabe_ordner(ablage.orte())) umfeld.listen_ordner.push_back({*vorgabe, true});
    auto profil = profil_von(ablage);

    std::uint64_t const angelegt = gemeinsam::jetzt_ms();
    if (liste.lesen([](Ordnerliste const& l) { return l.ordner.size(); }) >= max_eintraege)
        return SuchAntwort::abgelehnt_mit(fehler::voll()).als_json();

    Pfad ordner;
    AddBefund befund;
    std::optional<std::string> marken_id;
    if (neu) {
        auto name = name_pruefen(name_text);
        if (!name) return SuchAntwort::abgelehnt_mit(name.fehler()).als_json();
        auto ziel = ort_pruefen(wahl, *name, umfeld);
        if (!ziel) return SuchAntwort::abgelehnt_mit(ziel.fehler()).als_json();
        // Exactly this one folder: an existing one is not taken over.
        if (auto s = sys::ordner_anlegen(*ziel, 0777); !s)
            return SuchAntwort::abgelehnt_mit(fehler::schreibschutz_anlegen(s.fehler())).als_json();
        befund.wolke = wolke_erkennen(*ziel, profil);
        ordner = kanonisch(*ziel).value_or(*ziel);
    } else {
        auto b = ordner_pruefen(wahl, umfeld);
        if (!b) return SuchAntwort::abgelehnt_mit(b.fehler()).als_json();
        ordner = b->pfad;
        befund.dateien = b->dateien;
        befund.ordner = b->ordner;
        befund.gekuerzt = b->gekuerzt;
        befund.obsidian = b->obsidian;
        befund.lorvo = b->lorvo;
        auto aus = ausgelagert_zaehlen(ordner);
        befund.ausgelagert = aus.anzahl;
        befund.ausgelagert_bytes = aus.bytes;
        befund.wolke = wolke_erkennen(ordner, profil);
        marken_id = marken_kennung(ordner);
    }
    std::string const pfad_text = gemeinsam::pfad_text(ordner);

    SuchAntwort antwort;
    Liste::Schritt schritt = [&](Ordnerliste& kopie) -> std::optional<Fehler> {
        auto& eintraege = kopie.ordner;
        // Another add may have taken an entry since the count, or marked this very
        // folder since its marker was read: both again under the mutex.
        if (eintraege.size() >= max_eintraege) return fehler::voll();
        if (!neu) {
            marken_id = marken_kennung(ordner);
            std::vector<Fernhalten> gelistet;
            for (auto const& e : eintraege)
                if (e.art == art_lokal && e.pfad && !(marken_id && e.id == *marken_id && !ordner_finden(e)))
                    gelistet.push_back({Pfad(*e.pfad), false});
            if (auto f = ueberschneidung_pruefen(ordner, gelistet)) return f;
        }
        std::optional<std::size_t> bekannt;
        if (marken_id)
            for (std::size_t i = 0; i < eintraege.size(); ++i)
                if (eintraege[i].id == *marken_id) bekannt = i;

        if (bekannt && !ordner_finden(eintraege[*bekannt])) {
            // The listed folder itself, moved where the entry does not look: take it back.
            Eintrag& e = eintraege[*bekannt];
            if (e.id == kopie.aktiv && !allein) {
                exklusiv_noetig = true;
                return fehler::unbekannt();  // not answered: the command runs again
            }
            e.pfad = pfad_text;
            if (auto m = listenmarke_setzen(ordner, e.id); !m) return fehler::schreibschutz_marke(m.fehler());
            befund.wieder = true;
            antwort.eintrag = ansicht_bilden(e, konto, profil).ansicht;
            return std::nullopt;
        }

        Eintrag e;
        if (marken_id && !bekannt) {
            e.id = *marken_id;  // a folder that was in the list before keeps its id
            befund.wieder = true;
        } else {
            e.id = kennung_erzeugen(kennungen(kopie));  // new, or a copy of a listed folder
        }
        e.art = std::string(art_lokal);
        e.name = name_aus_pfad(ordner).value_or("Lorvo-Ordner");
        e.pfad = pfad_text;
        e.angelegt = angelegt;
        if (auto m = listenmarke_setzen(ordner, e.id); !m) return fehler::schreibschutz_marke(m.fehler());
        eintraege.push_back(e);
        antwort.eintrag = ansicht_bilden(eintraege.back(), konto, profil).ansicht;
        return std::nullopt;
    };
    Liste::Umstellung u;
    if constexpr (allein)
        u = liste.umstellen(schritt);
    else
        u = Liste::Umstellung{liste.aendern(schritt)};
    if (exklusiv_noetig) return std::nullopt;
    if (u.fehler) return SuchAntwort::abgelehnt_mit(*u.fehler).als_json();
    // The open folder lies elsewhere now: its epoch stays, and the watcher goes
    // there while no file command runs.
    if (u.verlegt) ordner::beobachter_neu_starten(app, ordner);
    antwort.befund = befund;
    return antwort.als_json();
}

}  // namespace

std::variant<aufruf::Rueckgabe, ordner::Dialogplan> ordner_hinzufuegen(schale::App& app, Ablage& ablage,
                                                                       aufruf::Aufruf const& aufruf) {
    aufruf::Argumente arg(aufruf);
    auto weg = arg.text("weg");
    if (!weg) return aufruf::ablehnen(weg.fehler());
    auto name_arg = arg.text_opt("name");
    if (!name_arg) return aufruf::ablehnen(name_arg.fehler());
    if (*weg != "neu" && *weg != "vorhanden") return aufruf::ablehnen("weg: „neu“ oder „vorhanden“");
    bool const neu = *weg == "neu";
    std::string const name_text = name_arg->value_or("");
    if (neu) {
        if (auto n = name_pruefen(name_text); !n) return SuchAntwort::abgelehnt_mit(n.fehler()).als_json();
    }

    std::optional<Pfad> start = ablage.orte().bekannter_ordner(sys::BekannterOrdner::dokumente);
    std::error_code ec;
    if (start && !fs::is_directory(*start, ec)) start.reset();
    SuchAntwort abgebrochen;
    abgebrochen.abgebrochen = true;
    ordner::Dialogplan plan;
    plan.titel = neu ? "Ort für den neuen Lorvo-Ordner wählen" : "Vorhandenen Ordner als Lorvo-Ordner öffnen";
    plan.start = start;
    plan.abgebrochen = abgebrochen.als_json();
    // Exclusively when the chosen folder carries the open entry's id, as far
    // as can be told before the lock; a guess that was wrong asks again exclusively.
    plan.allein = [&ablage, neu](Pfad const& wahl) {
        if (neu) return false;
        auto id = marken_kennung(wahl);
        return id && ablage.liste().lesen([&](Ordnerliste const& l) { return l.aktiv == *id; });
    };
    plan.geteilt = [&app, &ablage, neu, name_text](Pfad const& wahl, GeteilterGriff const& griff) {
        return hinzufuegen_gewaehlt(app, ablage, griff, neu, name_text, wahl);
    };
    plan.exklusiv = [&app, &ablage, neu, name_text](Pfad const& wahl, ExklusiverGriff const& griff) {
        return hinzufuegen_gewaehlt(app, ablage, griff, neu, name_text, wahl);
    };
    return plan;
}

aufruf::Rueckgabe ordner_oeffnen(schale::App& app, Ablage& ablage, aufruf::Aufruf const& aufruf,
                                 ExklusiverGriff const& griff) {
    aufruf::Argumente arg(aufruf);
    auto id = arg.text("id");
    if (!id) return aufruf::ablehnen(id.fehler());
    griff_verlangen(griff);
    Liste& liste = ablage.liste();

    std::optional<Pfad> konto;
    if (auto k = kontoordner_pfad(ablage.wahl(), ablage.orte())) konto = *k;

    bool schon_offen = false;
    auto u = liste.umstellen([&](Ordnerliste& kopie) -> std::optional<Fehler> {
        auto it = std::find_if(kopie.ordner.begin(), kopie.ordner.end(), [&](Eintrag const& e) { return e.id == *id; });
        if (it == kopie.ordner.end()) return fehler::unbekannt();
        if (kopie.aktiv == *id) {
            schon_offen = true;
            return std::nullopt;
        }
        if (it->art == art_lokal) {
            switch (eintrag_zustand(*it).zustand) {
                case Zustand::nicht_gefunden: return fehler::nicht_gefunden();
                case Zustand::mehrdeutig: return fehler::mehrdeutig();
                case Zustand::da: break;
            }
            if (ist_kontoordner(*it, konto)) return fehler::ist_konto();
        }
        kopie.aktiv = *id;
        return std::nullopt;
    });
    if (u.fehler) return oeffnen_antwort(false, false, liste, u.fehler);
    if (schon_offen) return oeffnen_antwort(true, false, liste);
    // The epoch rose with the change. The page reloads and starts a watcher on
    // the new folder itself.
    ordner::beobachter_stoppen(app);
    return oeffnen_antwort(true, true, liste);
}

}  // namespace ordnerliste
