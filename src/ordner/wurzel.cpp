#include "ordner/wurzel.h"

#include <algorithm>

#include "gemeinsam/text.h"
#include "ordnerliste/liste.h"
#include "ordnerliste/pfad.h"
#include "ordnerwahl/konto.h"
#include "ordnerwahl/sperre.h"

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

aufruf::Rueckgabe stand_bilden(schale::App& app) {
    auto wahl = app.zustand<ordnerwahl::Wahl>();
    auto liste = app.zustand<ordnerliste::Liste>();

    auto vorgabe = ordnerwahl::vorgabe_ordner(app);
    if (!vorgabe) return aufruf::ablehnen(vorgabe.fehler());
    bool gewaehlt = wahl && ordnerwahl::gewaehlt_lesen(*wahl);

    json pfad, fehler = nullptr;
    bool erreichbar = false;
    if (auto w = ordnerwahl::aktuelle_wurzel(app)) {
        pfad = gemeinsam::pfad_text(*w);
        erreichbar = true;
    } else {
        fehler = w.fehler();
        std::optional<ordnerliste::Eintrag> lokal;
        if (liste) lokal = ordnerwahl::lokaler_eintrag(*liste);
        std::optional<fs::path> g;
        if (wahl) g = ordnerwahl::gewaehlt_lesen(*wahl);
        if (lokal && lokal->pfad) {
            pfad = *lokal->pfad;
        } else if (g) {
            pfad = gemeinsam::pfad_text(*g);
        } else {
            auto v = ordnerwahl::vorgabe_ordner(app);
            if (!v) return aufruf::ablehnen(v.fehler());
            pfad = gemeinsam::pfad_text(*v);
        }
    }

    json vermerke = json::array(), verlassen = json::array();
    bool laeuft = wahl && wahl->laeuft.load();
    if (!ordnerwahl::lokal_offen(app) && wahl) {
        std::vector<ordnerwahl::Vermerk> v;
        std::vector<ordnerwahl::Verlassen> l;
        {
            std::lock_guard lock(wahl->mutex);
            v = wahl->konfig.vermerke;
        }
        {
            std::lock_guard lock(wahl->mutex);
            l = wahl->konfig.verlassen;
        }
        for (auto const& e : v) vermerke.push_back(ordnerwahl::vermerk_json(e));
        for (auto const& e : l)
            verlassen.push_back(json{{"pfad", e.pfad}, {"am", e.am}, {"da", ordnerwahl::gewaehlt_pruefen(e.pfad).ok()}});
    }

    json konto;
    if (auto k = ordnerwahl::kontoordner_bereit(app)) {
        konto = json{{"pfad", gemeinsam::pfad_text(*k)}, {"erreichbar", true}};
    } else {
        auto p = ordnerwahl::kontoordner_pfad(app);
        if (!p) return aufruf::ablehnen(p.fehler());
        konto = json{{"pfad", gemeinsam::pfad_text(*p)}, {"erreichbar", false}};
    }

    json aktiv = nullptr;
    if (liste) {
        std::lock_guard lock(liste->mutex);
        auto const& l = liste->liste;
        auto it = std::find_if(l.ordner.begin(), l.ordner.end(), [&](auto const& e) { return e.id == l.aktiv; });
        if (it != l.ordner.end()) {
            std::optional<std::string> name = it->name;
            if (!name)
                if (auto k = ordnerwahl::kontoordner_pfad(app))
                    if (auto teil = letzter_teil(*k)) name = ordnerliste::name_bereinigen(*teil);
            aktiv = json{{"id", it->id}, {"art", it->art}, {"name", name.value_or("Lorvo")}};
        }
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
    antwort["epoche"] = liste ? liste->epoche.load() : std::uint64_t{0};
    antwort["konto"] = std::move(konto);
    return antwort;
}

}  // namespace

void ordner_wurzel(schale::App& app, aufruf::Aufruf, aufruf::Fertig fertig) {
    auto sperre = app.zustand<ordnerwahl::Sperre>();
    auto wahl = app.zustand<ordnerwahl::Wahl>();
    // A switch or give-up holds the lock for its whole move; a page that
    // loads meanwhile must see it running, with its cancel, now and not at its
    // end. The answer only reads (a switch leaves the epoch alone).
    if (!sperre || (wahl && wahl->laeuft.load()))
        return fertig(aufruf::geschuetzt([&app] { return stand_bilden(app); }));
    // Otherwise shared for the whole answer: it describes one open folder.
    ordnerwahl::unter_sperre(app, *sperre, false, std::move(fertig), [&app] { return stand_bilden(app); });
}

}  // namespace ordner
