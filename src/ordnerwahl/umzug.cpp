// The folder move's entry point: plan, then the walk that names and starts the
// copies on a thread of its own while this one proves and names them, then the
// final check. The phases live in umzug_*.cpp (see umzug_lauf.h).
#include "ordnerwahl/umzug.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ablage/marke.h"
#include "ablage/wahl.h"
#include "gemeinsam/datei.h"
#include "system/ersetzen.h"
#include "gemeinsam/text.h"
#include "ordnerwahl/umzug_lauf.h"
#include "system/datei.h"
#include "system/prozess.h"

namespace ordnerwahl {

using namespace ablage;
using namespace umzug_intern;

namespace fs = std::filesystem;
using gemeinsam::Ergebnis;
using gemeinsam::fehlschlag;
using gemeinsam::Status;

void umzugsreste_entfernen(fs::path const& ziel) {
    sys::verwaiste_tmp_entfernen_unter(ziel, max_tiefe + 1);
}

namespace {

// Start-up and a move's begin both read and drop the record.
std::mutex vermerk_mutex;

std::optional<fs::path> ziel_vermerk(std::optional<fs::path> const& konfig_ordner) {
    if (!konfig_ordner) return std::nullopt;
    return *konfig_ordner / umzugsziel_datei;
}

// A record names what the move made: its target (absolute), the target's
// device, and the marker the move wrote there (status "umzug", its `von`
// and `am`). A target is swept only when all of it still holds, so a record
// edited or left from elsewhere never turns the sweep on another folder.
struct Vermerk {
    std::string ziel;
    std::optional<std::string> von;
    std::uint64_t am = 0;
    std::uint64_t geraet = 0;
};

std::optional<Vermerk> vermerk_lesen(std::string const& text) {
    auto j = gemeinsam::json_lesen(text);
    if (!j || !j->is_object()) return std::nullopt;
    auto const& o = *j;
    if (!o.contains("ziel") || !o["ziel"].is_string() || !o.contains("am") || !o["am"].is_number_unsigned() ||
        !o.contains("geraet") || !o["geraet"].is_number_unsigned())
        return std::nullopt;
    Vermerk v;
    v.ziel = o["ziel"].get<std::string>();
    v.am = o["am"].get<std::uint64_t>();
    v.geraet = o["geraet"].get<std::uint64_t>();
    if (o.contains("von")) {
        if (o["von"].is_string())
            v.von = o["von"].get<std::string>();
        else if (!o["von"].is_null())
            return std::nullopt;
    }
    return v;
}

enum class Befund { fegen, spaeter, verwerfen };

// Whether the recorded target may be swept now; why not when it may not.
Befund vermerk_pruefen(Vermerk const& v, std::string& grund) {
    fs::path ziel(v.ziel);
    if (!ziel.is_absolute()) {
        grund = "kein absoluter Pfad";
        return Befund::verwerfen;
    }
    auto geraet = sys::geraet_ohne_link(ziel);
    if (!geraet) {
        // A target that is not there now (an unplugged disk) is swept another time.
        if (geraet.os() == ENOENT) return Befund::spaeter;
        grund = "kein Ordner";
        return Befund::verwerfen;
    }
    if (*geraet != v.geraet) {
        grund = "liegt nicht auf dem Gerät des Umzugs";
        return Befund::verwerfen;
    }
    auto marke = marke_lesen(ziel);
    if (!marke || marke->status != status_umzug || marke->von != v.von || marke->am != v.am) {
        grund = "trägt nicht die Marke dieses Umzugs";
        return Befund::verwerfen;
    }
    return Befund::fegen;
}

// Sweeps what a record names when it proves to be the move's own, and drops
// the record unless its target is away for now. Under `vermerk_mutex`.
void vermerk_abarbeiten(fs::path const& datei) {
    auto text = sys::datei_lesen(datei, false);
    if (!text) {
        if (text.os() == ENOENT) return;
    }
    std::string grund = "unlesbar";
    auto v = text ? vermerk_lesen(*text) : std::nullopt;
    Befund b = v ? vermerk_pruefen(*v, grund) : Befund::verwerfen;
    if (b == Befund::spaeter) return;
    if (b == Befund::fegen) umzugsreste_entfernen(v->ziel);
    else
        std::fprintf(stderr, "Lorvo-Desktop: Umzugsvermerk %s verworfen: %s\n", gemeinsam::pfad_text(datei).c_str(),
                     grund.c_str());
    (void)sys::pfad_entfernen(datei);
}

}  // namespace

void umzugsziel_merken(std::optional<fs::path> const& konfig_ordner, fs::path const& ziel) {
    auto datei = ziel_vermerk(konfig_ordner);
    if (!datei) return;
    std::lock_guard sperre(vermerk_mutex);
    // A target left by a move that never ended is chosen away from now.
    vermerk_abarbeiten(*datei);
    auto marke = marke_lesen(ziel);
    auto geraet = sys::geraet_ohne_link(ziel);
    if (!marke || !geraet) return;  // nothing to prove a later sweep by
    gemeinsam::json v = {{"ziel", gemeinsam::pfad_text(ziel)},
                         {"von", marke->von ? gemeinsam::json(*marke->von) : gemeinsam::json(nullptr)},
                         {"am", marke->am},
                         {"geraet", *geraet}};
    (void)sys::atomar_schreiben(*datei, v);
}

void umzugsziel_vergessen(std::optional<fs::path> const& konfig_ordner) {
    auto datei = ziel_vermerk(konfig_ordner);
    if (!datei) return;
    std::lock_guard sperre(vermerk_mutex);
    (void)sys::pfad_entfernen(*datei);
}

void verwaistes_umzugsziel_aufraeumen(std::optional<fs::path> const& konfig_ordner) {
    auto datei = ziel_vermerk(konfig_ordner);
    if (!datei) return;
    std::lock_guard sperre(vermerk_mutex);
    vermerk_abarbeiten(*datei);
}

nlohmann::ordered_json bericht_json(Bericht const& bericht) {
    auto umbenannt = nlohmann::ordered_json::array();
    for (auto const& u : bericht.umbenannt) umbenannt.push_back({{"von", u.von}, {"nach", u.nach}});
    return {{"kopiert", bericht.kopiert}, {"gleich", bericht.gleich},           {"bytes", bericht.bytes},
            {"ordner", bericht.ordner},   {"ausgelassen", bericht.ausgelassen}, {"umbenannt", umbenannt}};
}

Ergebnis<Bericht> umzug_ausfuehren(schale::App& app, std::atomic<bool> const& abbrechen,
                                   std::optional<fs::path> const& alt, fs::path const& neu,
                                   Umzugshaken const& haken) {
    if (!alt) return Bericht{};
    Lauf lauf(app, abbrechen, haken);
    umzugsreste_entfernen(neu);

    std::vector<PlanEintrag> plan;
    std::error_code ec;
    if (fs::is_directory(*alt, ec)) {
        if (auto s = plan_erfassen(*alt, {}, 0, plan, lauf.bericht.ausgelassen); !s)
            return s.fehlschlag();
    }
    Umzugsstand stand;
    for (auto const& e : plan) {
        if (e.ist_ordner) continue;
        ++stand.gesamt;
        stand.gesamt_bytes += e.groesse;
    }
    lauf.beginnen(stand);

    // Where each file of the plan ended up and what it was, for the final check.
    std::vector<std::optional<Geprueft>> dateien(plan.size());
    std::vector<bool> kopiert(plan.size());

    // The walk decides the names and starts the copies; meanwhile this thread
    // flushes, proves and names what is copied.
    std::thread zuordner([&] { lauf.zugeordnet(plan_zuordnen(lauf, *alt, neu, plan, dateien, kopiert)); });
    if (auto s = lauf.einsetzen(); !s) {
        lauf.anhalten(s.fehlschlag());
        zuordner.join();
        lauf.aufhoeren();
        return *lauf.fehler();
    }
    zuordner.join();

    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!kopiert[i]) continue;
        auto const* a = lauf.auftrag_fuer(i);
        dateien[i]->kennungen = {a->quelle_kennung, a->ziel_kennung};
        dateien[i]->eigener = a;
    }
    if (lauf.abgebrochen()) return gemeinsam::abbruch();
    auto falsch = lauf.schlusspruefung(*alt, neu, plan, dateien);
    if (lauf.abgebrochen()) return gemeinsam::abbruch();
    if (falsch)
        return fehlschlag("Schlussprüfung: " + verbunden(dateien[*falsch]->ziel) + " weicht ab oder fehlt");
    return std::move(lauf.bericht);
}

}  // namespace ordnerwahl
