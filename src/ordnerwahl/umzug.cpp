#include "ordnerwahl/umzug.h"


#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"
#include "ordnerwahl/inhalt.h"
#include "ordnerwahl/wahl.h"
#include "system/kopie.h"

namespace ordnerwahl {

namespace fs = std::filesystem;
using gemeinsam::Ergebnis;
using gemeinsam::fehlschlag;
using gemeinsam::Status;

namespace {

// Names as the system lists them: the file work uses these bytes, the page's
// texts their lossy form, so a name that is not valid UTF-8 still moves.
using Teile = std::vector<std::string>;

struct PlanEintrag {
    Teile teile;
    std::uint64_t groesse = 0;
    bool ist_ordner = false;
};

struct Umzugsstand {
    std::uint64_t dateien = 0, gesamt = 0, bytes = 0, gesamt_bytes = 0;
};

constexpr std::size_t kopierpuffer = 1u << 20;
constexpr std::size_t vergleichspuffer = 1u << 16;
constexpr unsigned max_tiefe = 40;

std::string text(fs::path const& p) { return gemeinsam::pfad_text(p); }

std::string verbunden(Teile const& teile) {
    std::string s;
    for (auto const& t : teile) {
        if (!s.empty()) s += '/';
        s += t;
    }
    return gemeinsam::utf8_verlustbehaftet(s);
}

fs::path angehaengt(fs::path basis, Teile const& teile) {
    for (auto const& t : teile) basis /= t;
    return basis;
}

std::string os_text(std::error_code const& ec) { return gemeinsam::os_fehler(ec); }

Status plan_erfassen(fs::path const& ordner, Teile const& teile, unsigned tiefe, std::vector<PlanEintrag>& plan,
                     std::uint64_t& ausgelassen) {
    if (tiefe > max_tiefe) return fehlschlag("zu tief verschachtelt: " + text(ordner));
    std::error_code ec;
    fs::directory_iterator it(ordner, ec);
    if (ec) return fehlschlag(text(ordner) + ": " + os_text(ec));

    struct Gelistet {
        std::string name;
        fs::file_type art;
        std::uint64_t groesse;
    };
    std::vector<Gelistet> eintraege;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code e2;
        // The type the listing delivers; no link is followed.
        auto art = it->symlink_status(e2).type();
        if (e2) continue;
        std::uint64_t groesse = 0;
        if (art == fs::file_type::regular) {
            groesse = it->file_size(e2);
            if (e2) continue;
        }
        eintraege.push_back({it->path().filename().native(), art, groesse});
    }
    std::stable_sort(eintraege.begin(), eintraege.end(),
                     [](Gelistet const& a, Gelistet const& b) { return a.name < b.name; });

    for (auto const& e : eintraege) {
        if (wird_ignoriert(gemeinsam::utf8_verlustbehaftet(e.name))) continue;
        Teile unter = teile;
        unter.push_back(e.name);
        switch (e.art) {
            case fs::file_type::directory: {
                plan.push_back({unter, 0, true});
                if (auto s = plan_erfassen(ordner / e.name, unter, tiefe + 1, plan, ausgelassen); !s) return s;
                break;
            }
            case fs::file_type::regular: plan.push_back({std::move(unter), e.groesse, false}); break;
            default:
                // Links, FIFOs, sockets and devices: never followed, never opened.
                ++ausgelassen;
        }
    }
    return gemeinsam::erfolg();
}

// Reads until the buffer is full or the file ends.
Ergebnis<std::size_t> voll_lesen(sys::Datei& datei, std::vector<char>& puffer) {
    std::size_t gefuellt = 0;
    while (gefuellt < puffer.size()) {
        auto n = datei.lesen_teil(puffer.data() + gefuellt, puffer.size() - gefuellt);
        if (!n) return fehlschlag(n.fehler());
        if (*n == 0) break;
        gefuellt += *n;
    }
    return gefuellt;
}

Ergebnis<bool> dateien_gleich(fs::path const& a, fs::path const& b) {
    std::error_code ec;
    auto sa = fs::status(a, ec);
    if (ec) return fehlschlag(os_text(ec));
    auto sb = fs::status(b, ec);
    if (ec) return fehlschlag(os_text(ec));
    // Only regular files are compared; anything else is never opened.
    if (!fs::is_regular_file(sa) || !fs::is_regular_file(sb)) return false;
    auto ga = fs::file_size(a, ec);
    if (ec) return fehlschlag(os_text(ec));
    auto gb = fs::file_size(b, ec);
    if (ec) return fehlschlag(os_text(ec));
    if (ga != gb) return false;

    auto da = sys::Datei::lesen(a, true);
    if (!da) return fehlschlag(da.fehler());
    auto db = sys::Datei::lesen(b, true);
    if (!db) return fehlschlag(db.fehler());
    std::vector<char> pa(vergleichspuffer), pb(vergleichspuffer);
    for (;;) {
        auto na = voll_lesen(*da, pa);
        if (!na) return fehlschlag(na.fehler());
        auto nb = voll_lesen(*db, pb);
        if (!nb) return fehlschlag(nb.fehler());
        if (*na != *nb || !std::equal(pa.begin(), pa.begin() + *na, pb.begin())) return false;
        if (*na == 0) return true;
    }
}

class Lauf {
public:
    Lauf(schale::App& app, std::atomic<bool> const& abbrechen) : app_(app), abbrechen_(abbrechen) {}

    bool abgebrochen() const { return abbrechen_.load(std::memory_order_relaxed); }

    void fortschritt_melden(Umzugsstand const& stand) {
        std::uint64_t jetzt = gemeinsam::jetzt_ms();
        if (jetzt - letzte_meldung_ <= 149 && stand.dateien != stand.gesamt) return;
        letzte_meldung_ = jetzt;
        app_.senden(umzug_ereignis, {{"dateien", stand.dateien},
                                     {"gesamt", stand.gesamt},
                                     {"bytes", stand.bytes},
                                     {"gesamt_bytes", stand.gesamt_bytes}});
    }

    // Copies through an exclusive temporary file beside the target and proves the copy.
    Status kopieren(fs::path const& quelle, fs::path const& ziel) {
        if (!ziel.has_parent_path()) return fehlschlag("kein Elternordner");
        fs::path eltern = ziel.parent_path();
        fs::path temp = eltern / gemeinsam::tmp_name();

        auto q = sys::Datei::lesen(quelle, false);
        if (!q) return fehlschlag(text(quelle) + ": " + q.fehler());
        auto t = sys::Datei::exklusiv_anlegen(temp);
        if (!t) return fehlschlag(t.fehler());
        // From here on the temporary file goes on every way out but the rename.
        struct Aufraeumen {
            fs::path pfad;
            bool aktiv = true;
            ~Aufraeumen() {
                std::error_code ec;
                if (aktiv) fs::remove(pfad, ec);
            }
        } aufraeumen{temp};

        if (puffer_.empty()) puffer_.resize(kopierpuffer);
        if (abgebrochen()) return fehlschlag("abgebrochen");
        std::uint64_t gelesen = 0;
        for (;;) {
            auto n = q->lesen_teil(puffer_.data(), puffer_.size());
            if (!n) return fehlschlag(n.fehler());
            if (*n == 0) break;
            if (auto s = t->alles_schreiben(puffer_.data(), *n); !s) return s;
            gelesen += *n;
            if (abgebrochen()) return fehlschlag("abgebrochen");
        }
        // Time and permission bits before the flush, so the flush makes them durable too.
        (void)t->zeit_und_rechte_von(*q);
        if (auto s = t->synchronisieren(); !s) return s;
        if (auto s = t->schliessen(); !s) return s;

        std::error_code ec;
        if (fs::symlink_status(ziel, ec).type() != fs::file_type::not_found)
            return fehlschlag("belegt: " + text(ziel));
        auto umbenannt = sys::umbenennen_ohne_ersetzen(temp, ziel);
        if (!umbenannt) return fehlschlag(umbenannt.fehler());
        if (!*umbenannt) return fehlschlag("belegt: " + text(ziel));
        aufraeumen.aktiv = false;
        geaendert_.insert(eltern);
        q->schliessen();

        auto gleich = dateien_gleich(quelle, ziel);
        if (!gleich) return fehlschlag("Prüfung fehlgeschlagen: " + gleich.fehler());
        if (!*gleich) return fehlschlag("Prüfung fehlgeschlagen: " + text(ziel) + " weicht vom Original ab");
        ++bericht.kopiert;
        bericht.bytes += gelesen;
        return gemeinsam::erfolg();
    }

    void ordner_angelegt(fs::path const& ordner) { geaendert_.insert(ordner.parent_path()); }

    // The new names and renames reach the disk before the move counts as done.
    Status ordner_synchronisieren() {
        for (auto const& o : geaendert_)
            if (auto s = sys::ordner_synchronisieren(o); !s) return s;
        return gemeinsam::erfolg();
    }

    Bericht bericht;

private:
    schale::App& app_;
    std::atomic<bool> const& abbrechen_;
    std::uint64_t letzte_meldung_ = 0;
    std::vector<char> puffer_;
    std::set<fs::path> geaendert_;
};

struct Abbild {
    fs::path pfad;
    Teile teile;  // relative to the new folder
};

}  // namespace

nlohmann::ordered_json bericht_json(Bericht const& bericht) {
    auto umbenannt = nlohmann::ordered_json::array();
    for (auto const& u : bericht.umbenannt) umbenannt.push_back({{"von", u.von}, {"nach", u.nach}});
    return {{"kopiert", bericht.kopiert}, {"gleich", bericht.gleich},           {"bytes", bericht.bytes},
            {"ordner", bericht.ordner},   {"ausgelassen", bericht.ausgelassen}, {"umbenannt", umbenannt}};
}

Ergebnis<Bericht> umzug_ausfuehren(schale::App& app, std::optional<fs::path> const& alt, fs::path const& neu) {
    static std::atomic<bool> const nie{false};
    auto wahl = app.zustand<Wahl>();
    Lauf lauf(app, wahl ? wahl->abbrechen : nie);
    if (!alt) return Bericht{};

    std::vector<PlanEintrag> plan;
    std::error_code ec;
    if (fs::is_directory(*alt, ec)) {
        if (auto s = plan_erfassen(*alt, {}, 0, plan, lauf.bericht.ausgelassen); !s) return fehlschlag(s.fehler());
    }
    Umzugsstand stand;
    for (auto const& e : plan) {
        if (e.ist_ordner) continue;
        ++stand.gesamt;
        stand.gesamt_bytes += e.groesse;
    }
    lauf.fortschritt_melden(stand);

    std::map<Teile, Abbild> karte;
    karte[{}] = {neu, {}};
    // Where each file of the plan ended up, for the final check.
    std::vector<Teile> ziele(plan.size());

    for (std::size_t i = 0; i < plan.size(); ++i) {
        auto const& e = plan[i];
        if (lauf.abgebrochen()) return fehlschlag("abgebrochen");
        Teile eltern_teile(e.teile.begin(), e.teile.end() - 1);
        std::string const& name = e.teile.back();
        auto eltern = karte.find(eltern_teile);
        if (eltern == karte.end()) return fehlschlag("Plan nicht in Ordnung");
        fs::path const eltern_pfad = eltern->second.pfad;
        Teile neue_teile = eltern->second.teile;
        fs::path ziel = eltern_pfad / name;
        fs::path quelle = angehaengt(*alt, e.teile);
        std::string endname = name;

        auto art = fs::symlink_status(ziel, ec).type();
        bool fehlt = art == fs::file_type::not_found;
        if (ec && !fehlt) return fehlschlag(text(ziel) + ": " + os_text(ec));

        if (e.ist_ordner) {
            if (fehlt) {
                fs::create_directories(ziel, ec);
                if (ec) return fehlschlag(text(ziel) + ": " + os_text(ec));
                lauf.ordner_angelegt(ziel);
                ++lauf.bericht.ordner;
            } else if (art != fs::file_type::directory) {
                auto frei = freier_name(eltern_pfad, name);
                if (!frei) return fehlschlag("kein freier Name");
                endname = *frei;
                ziel = eltern_pfad / endname;
                fs::create_directory(ziel, ec);
                if (ec) return fehlschlag(text(ziel) + ": " + os_text(ec));
                lauf.ordner_angelegt(ziel);
                ++lauf.bericht.ordner;
            }
            neue_teile.push_back(endname);
            karte[e.teile] = {ziel, std::move(neue_teile)};
            continue;
        }

        bool kopieren = fehlt;
        bool frei_suchen = !fehlt && art != fs::file_type::regular;
        if (art == fs::file_type::regular) {
            auto gleich = dateien_gleich(quelle, ziel);
            if (!gleich) return fehlschlag(gleich.fehler());
            if (*gleich)
                ++lauf.bericht.gleich;
            else
                frei_suchen = true;
        }
        if (frei_suchen) {
            auto frei = freier_name(eltern_pfad, name);
            if (!frei) return fehlschlag("kein freier Name");
            endname = *frei;
            ziel = eltern_pfad / endname;
            kopieren = true;
        }
        if (kopieren)
            if (auto s = lauf.kopieren(quelle, ziel); !s) return fehlschlag(s.fehler());

        neue_teile.push_back(endname);
        if (neue_teile != e.teile) lauf.bericht.umbenannt.push_back({verbunden(e.teile), verbunden(neue_teile)});
        ziele[i] = std::move(neue_teile);
        ++stand.dateien;
        stand.bytes += e.groesse;
        lauf.fortschritt_melden(stand);
    }
    if (auto s = lauf.ordner_synchronisieren(); !s) return fehlschlag(s.fehler());

    for (std::size_t i = 0; i < plan.size(); ++i) {
        auto const& e = plan[i];
        if (e.ist_ordner) continue;
        if (lauf.abgebrochen()) return fehlschlag("abgebrochen");
        auto gleich = dateien_gleich(angehaengt(*alt, e.teile), angehaengt(neu, ziele[i]));
        if (!gleich || !*gleich) return fehlschlag("Schlussprüfung: " + verbunden(ziele[i]) + " weicht ab oder fehlt");
    }
    return std::move(lauf.bericht);
}

}  // namespace ordnerwahl
