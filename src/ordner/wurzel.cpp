#include "ordner/wurzel.h"

#include <algorithm>

#include "gemeinsam/text.h"
#include "ablage/liste.h"
#include "ablage/pfad.h"
#include "ablage/konto.h"
#include "ablage/wurzel.h"
#include "ablage/zustaende.h"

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

// Under a shared grant it describes one open folder; without one (while a
// switch runs) it is a look at the moment.
aufruf::Rueckgabe stand_bilden(schale::App& app, ablage::Griff const* griff) {
    ablage::Wahl& wahl = ablage::wahl_von(app);
    ablage::Liste& liste = ablage::liste_von(app);

    auto vorgabe = ablage::vorgabe_ordner(app);
    if (!vorgabe) return aufruf::ablehnen(vorgabe.fehler());
    bool gewaehlt = ablage::gewaehlt_lesen(wahl).has_value();

    json pfad, fehler = nullptr;
    bool erreichbar = false;
    if (auto w = griff ? ablage::aktuelle_wurzel(app, *griff) : ablage::aktuelle_wurzel_ansehen(app)) {
        pfad = gemeinsam::pfad_text(*w);
        erreichbar = true;
    } else {
        fehler = w.fehler();
        std::optional<ablage::Eintrag> lokal = ablage::lokaler_eintrag(liste);
        std::optional<fs::path> g = ablage::gewaehlt_lesen(wahl);
        if (lokal && lokal->pfad) {
            pfad = *lokal->pfad;
        } else if (g) {
            pfad = gemeinsam::pfad_text(*g);
        } else {
            auto v = ablage::vorgabe_ordner(app);
            if (!v) return aufruf::ablehnen(v.fehler());
            pfad = gemeinsam::pfad_text(*v);
        }
    }

    json vermerke = json::array(), verlassen = json::array();
    bool laeuft = wahl.laeuft();
    if (!ablage::lokal_offen(app)) {
        ablage::Konfig const k = wahl.konfig();
        for (auto const& e : k.vermerke) vermerke.push_back(ablage::vermerk_json(e));
        for (auto const& e : k.verlassen)
            verlassen.push_back(json{{"pfad", e.pfad}, {"am", e.am}, {"da", ablage::gewaehlt_pruefen(e.pfad).ok()}});
    }

    json konto;
    if (auto k = ablage::kontoordner_bereit(app)) {
        konto = json{{"pfad", gemeinsam::pfad_text(*k)}, {"erreichbar", true}};
    } else {
        auto p = ablage::kontoordner_pfad(app);
        if (!p) return aufruf::ablehnen(p.fehler());
        konto = json{{"pfad", gemeinsam::pfad_text(*p)}, {"erreichbar", false}};
    }

    json aktiv = nullptr;
    auto offen = liste.lesen([](ablage::Ordnerliste const& l) -> std::optional<ablage::Eintrag> {
        auto it = std::find_if(l.ordner.begin(), l.ordner.end(), [&](auto const& e) { return e.id == l.aktiv; });
        if (it == l.ordner.end()) return std::nullopt;
        return *it;
    });
    if (offen) {
        std::optional<std::string> name = offen->name;
        if (!name)
            if (auto k = ablage::kontoordner_pfad(app))
                if (auto teil = letzter_teil(*k)) name = ablage::name_bereinigen(*teil);
        aktiv = json{{"id", offen->id}, {"art", offen->art}, {"name", name.value_or("Lorvo")}};
    }

    json antwort = json::object();
    antwort["pfad"] = std::move(pfad);
    antwort["vorgabe"] = gemeinsam::pfad_text(*vorgabe);
    antwort["gewaehlt"] = gewaehlt;
    antwort["erreichbar"] = erreichbar;
    antwort["fehler"] = std::move(fehler);
    antwort["vermerke"] = std::move(vermerke);
    antwort["laeuft"] = laeuft;
    antwort["verlassen"] = std::move(verlassen);
    antwort["aktiv"] = std::move(aktiv);
    antwort["epoche"] = liste.epoche();
    antwort["konto"] = std::move(konto);
    if (auto zuletzt = wahl.ausgang()) antwort["zuletzt"] = std::move(*zuletzt);
    return antwort;
}

}  // namespace

void ordner_wurzel(schale::App& app, aufruf::Aufruf, aufruf::Fertig fertig) {
    // A switch or give-up holds the lock for its whole move; a page that
    // loads meanwhile must see it running, with its cancel, now and not at its
    // end. The answer only reads (a switch leaves the epoch alone).
    if (ablage::wahl_von(app).laeuft())
        return fertig(aufruf::geschuetzt([&app] { return stand_bilden(app, nullptr); }));
    ablage::unter_sperre(app, false, std::move(fertig),
                         [&app](ablage::Griff const& griff) { return stand_bilden(app, &griff); });
}

}  // namespace ordner
