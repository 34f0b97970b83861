#include "ordner/wurzel.h"

#include <algorithm>
#include <functional>

#include "ablage/konfig.h"
#include "ablage/konto.h"
#include "ablage/liste.h"
#include "ablage/pfad.h"
#include "ablage/wurzel.h"
#include "gemeinsam/text.h"

namespace ordner {

using aufruf::json;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> letzter_teil(fs::path const& p) {
    std::string t = gemeinsam::pfad_text(p);
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    auto pos = t.rfind('/');
    std::string teil = pos == std::string::npos ? t : t.substr(pos + 1);
    if (teil.empty() || teil == "." || teil == "..") return std::nullopt;
    return teil;
}

// The account folder as one copy of the choice names it: ready for use, else
// as stored (`erreichbar` false).
struct KontoStand {
    gemeinsam::Ergebnis<fs::path> bereit;
    gemeinsam::Ergebnis<fs::path> pfad;
};
KontoStand konto_aus(sys::Orte const& orte, ablage::Konfig const& konfig) {
    std::optional<fs::path> g = ablage::gewaehlt_aus(konfig);
    if (g) return {ablage::gewaehlt_pruefen(*g), *g};
    auto v = ablage::vorgabe_ordner(orte);
    if (!v) return {v, v};
    return {ablage::ordner_anlegen(*v), *v};
}

// Root, epoch and the running flag come from one copy of the list with its
// epoch and one copy of the choice with its flag, each taken under its
// state's mutex: an opening (list) and a move (choice) never run together,
// so the two copies describe one moment. Under a shared grant the answer also
// describes the open folder the commands work on (`wurzel` asks the open
// root); without one (while a switch runs) it is a look that changes nothing.
using Wurzelfrage =
    std::function<gemeinsam::Ergebnis<fs::path>(ablage::Ordnerliste const& l, ablage::Konfig const& konfig)>;
aufruf::Rueckgabe stand_bilden(ablage::Ablage& ablage, Wurzelfrage const& wurzel) {
    ablage::Wahl& wahl = ablage.wahl();
    ablage::Liste& liste = ablage.liste();
    sys::Orte const& orte = ablage.orte();
    auto const liste_stand =
        liste.stand_lesen([](ablage::Ordnerliste const& l, std::uint64_t e) { return std::pair{l, e}; });
    auto const wahl_stand = wahl.lesen([&](ablage::Konfig const& k) { return std::pair{k, wahl.laeuft()}; });
    ablage::Ordnerliste const& l = liste_stand.first;
    std::uint64_t const epoche = liste_stand.second;
    ablage::Konfig const& konfig = wahl_stand.first;
    bool const laeuft = wahl_stand.second;

    auto vorgabe = ablage::vorgabe_ordner(orte);
    if (!vorgabe) return aufruf::ablehnen(vorgabe.fehler());
    std::optional<fs::path> g = ablage::gewaehlt_aus(konfig);

    auto offen = std::find_if(l.ordner.begin(), l.ordner.end(), [&](auto const& e) { return e.id == l.aktiv; });
    ablage::Eintrag const* lokal = offen != l.ordner.end() && offen->art == ablage::art_lokal ? &*offen : nullptr;

    json pfad, fehler = nullptr;
    bool erreichbar = false;
    if (auto w = wurzel(l, konfig)) {
        pfad = gemeinsam::pfad_text(*w);
        erreichbar = true;
    } else {
        fehler = w.fehler();
        if (lokal && lokal->pfad) {
            pfad = *lokal->pfad;
        } else if (g) {
            pfad = gemeinsam::pfad_text(*g);
        } else {
            auto v = ablage::vorgabe_ordner(orte);
            if (!v) return aufruf::ablehnen(v.fehler());
            pfad = gemeinsam::pfad_text(*v);
        }
    }

    json vermerke = json::array(), verlassen = json::array();
    if (!lokal) {
        for (auto const& e : konfig.vermerke) vermerke.push_back(ablage::vermerk_json(e));
        for (auto const& e : konfig.verlassen)
            verlassen.push_back(json{{"pfad", e.pfad}, {"am", e.am}, {"da", ablage::gewaehlt_pruefen(e.pfad).ok()}});
    }

    KontoStand k = konto_aus(orte, konfig);
    json konto;
    if (k.bereit) {
        konto = json{{"pfad", gemeinsam::pfad_text(*k.bereit)}, {"erreichbar", true}};
    } else {
        if (!k.pfad) return aufruf::ablehnen(k.pfad.fehler());
        konto = json{{"pfad", gemeinsam::pfad_text(*k.pfad)}, {"erreichbar", false}};
    }

    json aktiv = nullptr;
    if (offen != l.ordner.end()) {
        std::optional<std::string> name = offen->name;
        if (!name && k.pfad)
            if (auto teil = letzter_teil(*k.pfad)) name = ablage::name_bereinigen(*teil);
        aktiv = json{{"id", offen->id}, {"art", offen->art}, {"name", name.value_or("Lorvo")}};
    }

    json antwort = json::object();
    antwort["pfad"] = std::move(pfad);
    antwort["vorgabe"] = gemeinsam::pfad_text(*vorgabe);
    antwort["gewaehlt"] = g.has_value();
    antwort["erreichbar"] = erreichbar;
    antwort["fehler"] = std::move(fehler);
    antwort["vermerke"] = std::move(vermerke);
    antwort["laeuft"] = laeuft;
    antwort["verlassen"] = std::move(verlassen);
    antwort["aktiv"] = std::move(aktiv);
    antwort["epoche"] = epoche;
    antwort["konto"] = std::move(konto);
    if (auto zuletzt = wahl.ausgang()) antwort["zuletzt"] = std::move(*zuletzt);
    return antwort;
}

}  // namespace

aufruf::Rueckgabe ordner_wurzel(schale::App&, ablage::Ablage& ablage, aufruf::Aufruf const&,
                                ablage::GeteilterGriff const& griff) {
    return stand_bilden(ablage, [&](ablage::Ordnerliste const&, ablage::Konfig const&) {
        return ablage::aktuelle_wurzel(ablage, griff);
    });
}

aufruf::Rueckgabe ordner_wurzel_ansehen(schale::App&, ablage::Ablage& ablage, aufruf::Aufruf const&) {
    // The answer only reads (a switch leaves the epoch alone).
    return stand_bilden(ablage, [&](ablage::Ordnerliste const& l, ablage::Konfig const& konfig) {
        return ablage::wurzel_ansehen(ablage.orte(), l, konfig);
    });
}

}  // namespace ordner
