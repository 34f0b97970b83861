// The folder move's entry point: plan, then the walk that names and starts the
// copies on a thread of its own while this one proves and names them, then the
// final check. The phases live in umzug_*.cpp (see umzug_lauf.h).
#include "ordnerwahl/umzug.h"

#include <thread>

#include "ablage/wahl.h"
#include "ablage/zustaende.h"
#include "gemeinsam/datei.h"
#include "ordnerwahl/umzug_lauf.h"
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
std::optional<fs::path> ziel_vermerk(std::optional<fs::path> const& konfig_ordner) {
    if (!konfig_ordner) return std::nullopt;
    return *konfig_ordner / umzugsziel_datei;
}
}  // namespace

void umzugsziel_merken(std::optional<fs::path> const& konfig_ordner, fs::path const& ziel) {
    auto vermerk = ziel_vermerk(konfig_ordner);
    if (!vermerk) return;
    // A target left by a move that never ended is chosen away from now.
    if (auto frueher = gemeinsam::datei_lesen(*vermerk, false); frueher && fs::path(*frueher) != ziel)
        umzugsreste_entfernen(*frueher);
    (void)gemeinsam::atomar_schreiben_bytes(*vermerk, ziel.native());
}

void umzugsziel_vergessen(std::optional<fs::path> const& konfig_ordner) {
    auto vermerk = ziel_vermerk(konfig_ordner);
    if (!vermerk) return;
    std::error_code ec;
    fs::remove(*vermerk, ec);
}

void verwaistes_umzugsziel_aufraeumen(std::optional<fs::path> const& konfig_ordner) {
    auto vermerk = ziel_vermerk(konfig_ordner);
    if (!vermerk) return;
    auto ziel = gemeinsam::datei_lesen(*vermerk, false);
    if (!ziel) return;
    std::error_code ec;
    // A target that is not there now (an unplugged disk) is swept another time.
    if (!fs::is_directory(*ziel, ec)) return;
    umzugsreste_entfernen(*ziel);
    fs::remove(*vermerk, ec);
}

nlohmann::ordered_json bericht_json(Bericht const& bericht) {
    auto umbenannt = nlohmann::ordered_json::array();
    for (auto const& u : bericht.umbenannt) umbenannt.push_back({{"von", u.von}, {"nach", u.nach}});
    return {{"kopiert", bericht.kopiert}, {"gleich", bericht.gleich},           {"bytes", bericht.bytes},
            {"ordner", bericht.ordner},   {"ausgelassen", bericht.ausgelassen}, {"umbenannt", umbenannt}};
}

Ergebnis<Bericht> umzug_ausfuehren(schale::App& app, std::optional<fs::path> const& alt,
                                   fs::path const& neu) {
    if (!alt) return Bericht{};
    Lauf lauf(app, wahl_von(app).abbrechen());
    umzugsreste_entfernen(neu);

    std::vector<PlanEintrag> plan;
    std::error_code ec;
    if (fs::is_directory(*alt, ec)) {
        if (auto s = plan_erfassen(*alt, {}, 0, plan, lauf.bericht.ausgelassen); !s)
            return fehlschlag(s.fehler());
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
        lauf.anhalten(s.fehler());
        zuordner.join();
        lauf.aufhoeren();
        return fehlschlag(*lauf.fehler());
    }
    zuordner.join();

    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!kopiert[i]) continue;
        auto const* a = lauf.auftrag_fuer(i);
        dateien[i]->kennungen = {a->quelle_kennung, a->ziel_kennung};
        dateien[i]->eigener = a;
    }
    if (lauf.abgebrochen()) return fehlschlag("abgebrochen");
    auto falsch = lauf.schlusspruefung(*alt, neu, plan, dateien);
    if (lauf.abgebrochen()) return fehlschlag("abgebrochen");
    if (falsch)
        return fehlschlag("Schlussprüfung: " + verbunden(dateien[*falsch]->ziel) + " weicht ab oder fehlt");
    return std::move(lauf.bericht);
}

}  // namespace ordnerwahl
