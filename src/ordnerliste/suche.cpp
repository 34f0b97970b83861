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

// ordner_suchen once the folder dialog chose `wahl`: under the switch lock,
// held exclusively when the entry is the open one. For the open entry this
// moves the open root: exclusively, as an opening, so that no file command
// runs while the root changes. The entry may be opened or left while the
// request waits: then it answers none, to be run again the other way.
template <class G>
std::optional<aufruf::Rueckgabe> suchen_gewaehlt(schale::App& app, Ablage& ablage, G const& griff,
                                                 std::string const& id, Pfad const& wahl) {
    constexpr bool offen = std::is_same_v<G, ExklusiverGriff>;
    Liste& liste = ablage.liste();
    if (ist_offen(liste, id) != offen) return std::nullopt;

    KontoFuerAnsicht konto = konto_fuer_ansicht(ablage);
    auto profil = ablage.orte().bekannter_ordner(sys::BekannterOrdner::profil);

    auto k = kanonisch(wahl);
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
    Liste::Umstellung u;
    if constexpr (offen)
        u = liste.umstellen(schritt);
    else
        u = Liste::Umstellung{liste.aendern(schritt)};
    if (u.fehler) return SuchAntwort::abgelehnt_mit(*u.fehler).als_json();
    // The same folder at a new place: its epoch stays, and the watcher goes
    // there while no file command runs.
    if (u.verlegt) ordner::beobachter_neu_starten(app, *k);
    return a.als_json();
}

}  // namespace

std::variant<aufruf::Rueckgabe, ordner::Dialogplan> ordner_suchen(schale::App& app, Ablage& ablage,
                                                                  aufruf::Aufruf const& aufruf) {
    aufruf::Argumente arg(aufruf);
    auto id = arg.text("id");
    if (!id) return aufruf::ablehnen(id.fehler());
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

    SuchAntwort abgebrochen;
    abgebrochen.abgebrochen = true;
    ordner::Dialogplan plan;
    plan.titel = "Lorvo-Ordner suchen";
    plan.start = start;
    plan.abgebrochen = abgebrochen.als_json();
    plan.allein = [&ablage, id = *id](Pfad const&) { return ist_offen(ablage.liste(), id); };
    plan.geteilt = [&app, &ablage, id = *id](Pfad const& wahl, GeteilterGriff const& griff) {
        return suchen_gewaehlt(app, ablage, griff, id, wahl);
    };
    plan.exklusiv = [&app, &ablage, id = *id](Pfad const& wahl, ExklusiverGriff const& griff) {
        return suchen_gewaehlt(app, ablage, griff, id, wahl);
    };
    return plan;
}

}  // namespace ordnerliste
