#include "ordnerliste/antwort.h"

#include <mutex>
#include <shared_mutex>
#include <type_traits>

#include "gemeinsam/text.h"
#include "ordner/beobachter.h"
#include "ordner/dialog.h"
#include "ordnerliste/befehle.h"
#include "ablage/marke.h"
#include "ablage/pfad.h"
#include "ablage/sperre.h"

namespace ordnerliste {

using namespace ablage;
using ordner::Ordnerwahl;

namespace fs = std::filesystem;

namespace {

bool ist_offen(Liste const& liste, std::string const& id) {
    return liste.lesen([&](Ordnerliste const& l) { return l.aktiv == id; });
}

// ordner_suchen once the folder dialog answered; a chosen folder under the
// switch lock, held exclusively when `offen` (the caller asked for it so).
aufruf::Rueckgabe suchen_gewaehlt(schale::App& app, Ablage& ablage, GeteilterGriff const& griff,
                                  std::string const& id, Ordnerwahl const& gewaehlt, bool offen) {
    Liste& liste = ablage.liste();
    if (!gewaehlt) return aufruf::ablehnen(gewaehlt.fehler());
    if (!*gewaehlt) {
        SuchAntwort a;
        a.abgebrochen = true;
        return a.als_json();
    }

    KontoFuerAnsicht konto = konto_fuer_ansicht(ablage);
    auto profil = ablage.orte().bekannter_ordner(sys::BekannterOrdner::profil);

    auto k = kanonisch(**gewaehlt);
    std::error_code ec;
    if (!k || !fs::is_directory(*k, ec)) return SuchAntwort::abgelehnt_mit(fehler::fehlt_ordner()).als_json();
    if (!gemeinsam::ist_utf8(k->native()))
        return SuchAntwort::abgelehnt_mit(fehler::kein_text(gemeinsam::pfad_text(*k))).als_json();

    griff_verlangen(griff);
    SuchAntwort a;
    Liste::Schritt schritt = [&](Ordnerliste& kopie) -> std::optional<Fehler> {
        auto& ordner = kopie.ordner;
        std::size_t i = 0;
        while (i < ordner.size() && !(ordner[i].id == id && ordner[i].art == art_lokal)) ++i;
        if (i == ordner.size()) return fehler::unbekannt();
        if (marken_kennung(*k) != id) return fehler::andere_marke();

        std::vector<Fernhalten> fern;
        // Without any account folder there is nothing to keep apart; an empty path would contain everything.
        if (!konto.pfad.empty()) fern.push_back({konto.pfad, true});
        for (auto const& e : ordner)
            if (e.art == art_lokal && e.id != id && e.pfad && ordner_finden(e)) fern.push_back({Pfad(*e.pfad), false});
        if (auto f = ueberschneidung_pruefen(*k, fern)) return f;

        ordner[i].pfad = gemeinsam::pfad_text(*k);
        a.eintrag = ansicht_bilden(ordner[i], konto, profil).ansicht;
        return std::nullopt;
    };
    Liste::Umstellung u = offen ? liste.umstellen(schritt) : Liste::Umstellung{liste.aendern(schritt)};
    if (u.fehler) return SuchAntwort::abgelehnt_mit(*u.fehler).als_json();
    // The same folder at a new place: its epoch stays, and the watcher goes
    // there while no file command runs.
    if (u.verlegt) ordner::beobachter_neu_starten(app, *k);
    return a.als_json();
}

// For the open entry this moves the open root: exclusively, as an opening, so
// that no file command runs while the root changes. The entry may be opened or
// left while the request waits: then it asks again the other way.
void suchen_sperren(schale::App& app, Ablage& ablage, std::string id, Ordnerwahl gewaehlt, bool offen,
                    aufruf::Fertig fertig) {
    // The kind asked for is the grant's type, so `offen` cannot disagree with it.
    auto weiter = [&app, &ablage, id = std::move(id), gewaehlt = std::move(gewaehlt),
                   fertig = std::move(fertig)]<class G>(G griff) mutable {
        bool offen_gesperrt = std::is_same_v<G, ExklusiverGriff>;
        ablage.arbeiter().starten([&app, &ablage, griff = std::move(griff), id = std::move(id),
                                   gewaehlt = std::move(gewaehlt), offen_gesperrt, fertig = std::move(fertig)]() mutable {
            bool anders = false;
            aufruf::Rueckgabe r = aufruf::geschuetzt([&]() -> aufruf::Rueckgabe {
                anders = ist_offen(ablage.liste(), id) != offen_gesperrt;
                if (anders) return {};
                return suchen_gewaehlt(app, ablage, griff, id, gewaehlt, offen_gesperrt);
            });
            griff.loslassen();
            if (anders)
                return suchen_sperren(app, ablage, std::move(id), std::move(gewaehlt), !offen_gesperrt, std::move(fertig));
            fertig(std::move(r));
        });
    };
    if (offen)
        ablage.sperre().exklusiv_anfordern(std::move(weiter));
    else
        ablage.sperre().geteilt_anfordern(std::move(weiter));
}

}  // namespace

void ordner_suchen(schale::App& app, Ablage& ablage, aufruf::Aufruf aufruf, aufruf::Fertig fertig) {
    aufruf::Argumente arg(aufruf);
    auto id = arg.text("id");
    if (!id) return fertig(aufruf::ablehnen(id.fehler()));
    Liste& liste = ablage.liste();

    std::optional<Pfad> start = liste.lesen([&](Ordnerliste const& l) -> std::optional<Pfad> {
        for (auto const& e : l.ordner) {
            if (e.id != *id) continue;
            std::error_code ec;
            if (e.pfad && fs::is_directory(Pfad(*e.pfad).parent_path(), ec)) return Pfad(*e.pfad).parent_path();
            break;
        }
        return std::nullopt;
    });
    if (!start) start = ablage.orte().bekannter_ordner(sys::BekannterOrdner::dokumente);

    // No thread waits while the dialog is open, nor while the lock is asked
    // for; the rest runs once both answered.
    ordner::ordner_dialog(app, "Lorvo-Ordner suchen", start, [&app, &ablage, id = *id, fertig](Ordnerwahl gewaehlt) {
        // A failed or cancelled dialog answers without the lock.
        if (!gewaehlt || !*gewaehlt)
            return fertig(aufruf::geschuetzt(
                [&] { return suchen_gewaehlt(app, ablage, GeteilterGriff{}, id, gewaehlt, false); }));
        suchen_sperren(app, ablage, id, std::move(gewaehlt), ist_offen(ablage.liste(), id), fertig);
    });
}

}  // namespace ordnerliste
