// The plan walk of the move: what the old folder holds, and for each entry the
// name it gets in the new one. A file already there with the same bytes is
// kept; any other clash gets a free name, so nothing in the target is lost.
#include <algorithm>

#include "ablage/inhalt.h"
#include "gemeinsam/datei.h"
#include "ordnerwahl/umzug_lauf.h"

namespace ordnerwahl::umzug_intern {

using gemeinsam::fehlschlag;

std::string verbunden(Teile const& teile) {
    std::string s;
    for (auto const& t : teile) {
        if (!s.empty()) s += '/';
        s += t;
    }
    return gemeinsam::utf8_verlustbehaftet(s);
}

Status plan_erfassen(fs::path const& ordner, Teile const& teile, unsigned tiefe,
                     std::vector<PlanEintrag>& plan, std::uint64_t& ausgelassen) {
    if (tiefe > max_tiefe) return fehlschlag("zu tief verschachtelt: " + text(ordner));
    std::error_code ec;
    fs::directory_iterator it(ordner, ec);
    if (ec) return fehlschlag_bei(ordner, ec);

    struct Gelistet {
        std::string name;
        fs::file_type art;
        std::uint64_t groesse;
    };
    std::vector<Gelistet> eintraege;
    // A listing that ends early or an entry that cannot be read stops the plan:
    // a file left out here would be missing in the new folder without a word.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fehlschlag_bei(ordner, ec);
        // The type the listing delivers; no link is followed.
        auto art = it->symlink_status(ec).type();
        if (ec) return fehlschlag_bei(it->path(), ec);
        std::uint64_t groesse = 0;
        if (art == fs::file_type::regular) {
            groesse = it->file_size(ec);
            if (ec) return fehlschlag_bei(it->path(), ec);
        }
        eintraege.push_back({it->path().filename().native(), art, groesse});
    }
    if (ec) return fehlschlag_bei(ordner, ec);
    std::stable_sort(eintraege.begin(), eintraege.end(),
                     [](Gelistet const& a, Gelistet const& b) { return a.name < b.name; });

    for (auto const& e : eintraege) {
        if (ablage::wird_ignoriert(gemeinsam::utf8_verlustbehaftet(e.name))) continue;
        Teile unter = teile;
        unter.push_back(e.name);
        switch (e.art) {
            case fs::file_type::directory: {
                plan.push_back({unter, 0, true});
                if (auto s = plan_erfassen(ordner / e.name, unter, tiefe + 1, plan, ausgelassen); !s)
                    return s;
                break;
            }
            case fs::file_type::regular:
                plan.push_back({std::move(unter), e.groesse, false});
                break;
            default:
                // Links, FIFOs, sockets and devices: never followed, never opened.
                ++ausgelassen;
        }
    }
    return gemeinsam::erfolg();
}

namespace {

// Reads until the buffer is full or the file ends.
Ergebnis<std::size_t> voll_lesen(sys::Handle const& datei, std::vector<char>& puffer) {
    std::size_t gefuellt = 0;
    while (gefuellt < puffer.size()) {
        auto n = sys::lesen(datei, puffer.data() + gefuellt, puffer.size() - gefuellt);
        if (!n) return n.fehlschlag();
        if (*n == 0) break;
        gefuellt += *n;
    }
    return gefuellt;
}

}  // namespace

// Byte for byte; equal gives the identities both had before they were read.
// A cancel ends it with the code `abgebrochen`.
Ergebnis<std::optional<Kennungen>> dateien_gleich(fs::path const& a, fs::path const& b,
                                                  std::atomic<bool> const& abbrechen) {
    std::error_code ec;
    auto sa = fs::status(a, ec);
    if (ec) return gemeinsam::os_fehlschlag(ec);
    auto sb = fs::status(b, ec);
    if (ec) return gemeinsam::os_fehlschlag(ec);
    // Only regular files are compared; anything else is never opened.
    if (!fs::is_regular_file(sa) || !fs::is_regular_file(sb)) return std::optional<Kennungen>{};
    auto da = sys::lesend_oeffnen(a, true);
    if (!da) return da.fehlschlag();
    auto db = sys::lesend_oeffnen(b, true);
    if (!db) return db.fehlschlag();
    auto ka = sys::kennung(*da);
    if (!ka) return ka.fehlschlag();
    auto kb = sys::kennung(*db);
    if (!kb) return kb.fehlschlag();
    if (ka->groesse != kb->groesse) return std::optional<Kennungen>{};

    std::vector<char> pa(vergleichspuffer), pb(vergleichspuffer);
    for (;;) {
        if (abbrechen.load(std::memory_order_relaxed)) return gemeinsam::abbruch();
        auto na = voll_lesen(*da, pa);
        if (!na) return na.fehlschlag();
        auto nb = voll_lesen(*db, pb);
        if (!nb) return nb.fehlschlag();
        if (*na != *nb || !std::equal(pa.begin(), pa.begin() + *na, pb.begin()))
            return std::optional<Kennungen>{};
        if (*na == 0) return std::optional<Kennungen>{Kennungen{*ka, *kb}};
    }
}

namespace {
// A folder of the plan in the new folder: where it went and its parts there.
struct Abbild {
    fs::path pfad;
    Teile teile;  // relative to the new folder
};
}  // namespace

Status plan_zuordnen(Lauf& lauf, fs::path const& alt, fs::path const& neu,
                     std::vector<PlanEintrag> const& plan, std::vector<std::optional<Geprueft>>& dateien,
                     std::vector<bool>& kopiert) {
    std::map<Teile, Abbild> karte;
    karte[{}] = {neu, {}};
    std::error_code ec;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        auto const& e = plan[i];
        if (lauf.abgebrochen() || lauf.angehalten()) return gemeinsam::abbruch();
        Teile eltern_teile(e.teile.begin(), e.teile.end() - 1);
        std::string const& name = e.teile.back();
        auto eltern = karte.find(eltern_teile);
        if (eltern == karte.end()) return fehlschlag("Plan nicht in Ordnung");
        fs::path const eltern_pfad = eltern->second.pfad;
        Teile neue_teile = eltern->second.teile;
        fs::path ziel = eltern_pfad / name;
        fs::path quelle = angehaengt(alt, e.teile);
        std::string endname = name;

        auto art = fs::symlink_status(ziel, ec).type();
        bool fehlt = art == fs::file_type::not_found;
        if (ec && !fehlt) return fehlschlag_bei(ziel, ec);
        // A name a copy of this run is still on its way to is taken.
        if (fehlt && lauf.vorgemerkt(ziel)) {
            fehlt = false;
            art = fs::file_type::regular;
        }
        bool vorgemerkt = lauf.vorgemerkt(ziel);

        if (e.ist_ordner) {
            if (fehlt) {
                if (auto s = sys::ordner_samt_eltern_erstellen(ziel); !s)
                    return fehlschlag_bei(ziel, s.fehlschlag());
                lauf.ordner_angelegt(ziel);
                ++lauf.bericht.ordner;
            } else if (art != fs::file_type::directory || vorgemerkt) {
                auto frei = lauf.frei(eltern_pfad, name);
                if (!frei) return fehlschlag("kein freier Name");
                endname = *frei;
                ziel = eltern_pfad / endname;
                if (auto s = sys::ordner_erstellen(ziel); !s) return fehlschlag_bei(ziel, s.fehlschlag());
                lauf.ordner_angelegt(ziel);
                ++lauf.bericht.ordner;
            }
            neue_teile.push_back(endname);
            karte[e.teile] = {ziel, std::move(neue_teile)};
            continue;
        }

        bool kopieren = fehlt;
        bool frei_suchen = !fehlt && (art != fs::file_type::regular || vorgemerkt);
        if (art == fs::file_type::regular && !vorgemerkt) {
            auto gleich = dateien_gleich(quelle, ziel, lauf.abbrechen());
            if (!gleich) return gleich.fehlschlag();
            if (*gleich) {
                ++lauf.bericht.gleich;
                dateien[i] = Geprueft{{}, **gleich, nullptr};
            } else {
                frei_suchen = true;
            }
        }
        if (frei_suchen) {
            auto frei = lauf.frei(eltern_pfad, name);
            if (!frei) return fehlschlag("kein freier Name");
            endname = *frei;
            ziel = eltern_pfad / endname;
            kopieren = true;
        }
        neue_teile.push_back(endname);
        if (neue_teile != e.teile)
            lauf.bericht.umbenannt.push_back({verbunden(e.teile), verbunden(neue_teile)});
        if (kopieren) {
            kopiert[i] = true;
            dateien[i] = Geprueft{std::move(neue_teile), {}, nullptr};
            if (!lauf.kopie_starten(i, std::move(quelle), std::move(ziel), e.groesse))
                return gemeinsam::abbruch();
        } else {
            dateien[i]->ziel = std::move(neue_teile);
            lauf.erledigt(e.groesse);
        }
    }
    return gemeinsam::erfolg();
}

}  // namespace ordnerwahl::umzug_intern
