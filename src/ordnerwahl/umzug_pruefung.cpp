// The final check of the move: every source still the file that was copied or
// found equal, every target still the file that was proven. Copies of this run
// that fail it are removed, so a resume finds no stale content under a real name.
#include "ordnerwahl/umzug_lauf.h"

namespace ordnerwahl::umzug_intern {

std::optional<std::size_t> Lauf::schlusspruefung(fs::path const& alt, fs::path const& neu,
                                                 std::vector<PlanEintrag> const& plan,
                                                 std::vector<std::optional<Geprueft>> const& dateien) {
    std::optional<std::size_t> erster;
    std::set<fs::path> geleert;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (abgebrochen()) break;
        auto const& g = dateien[i];
        if (!g) continue;
        auto q = sys::kennung(angehaengt(alt, plan[i].teile));
        fs::path ziel = angehaengt(neu, g->ziel);
        auto z = sys::kennung(ziel);
        if (q && z && *q == g->kennungen.quelle && *z == g->kennungen.ziel) continue;
        if (!erster) erster = i;
        if (g->eigener && z && *z == g->kennungen.ziel) {
            std::error_code ec;
            if (fs::remove(ziel, ec)) geleert.insert(ziel.parent_path());
        }
    }
    for (auto const& o : geleert) (void)sys::ordner_synchronisieren(o);
    return erster;
}

}  // namespace ordnerwahl::umzug_intern
