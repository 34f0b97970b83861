// The final check of the move: every source still the file that was copied or
// found equal, every target still the file that was proven. Copies of this run
// that fail it are removed, so a resume finds no stale content under a real name.
#include <algorithm>

#include "ordnerwahl/umzug_lauf.h"

namespace ordnerwahl::umzug_intern {

namespace {
// Files per slice: the check is two look-ups per file, so the slices run on the
// flushing threads at once instead of one after the other on this one.
constexpr std::size_t scheibe = 256;
}  // namespace

std::optional<std::size_t> Lauf::schlusspruefung(fs::path const& alt, fs::path const& neu,
                                                 std::vector<PlanEintrag> const& plan,
                                                 std::vector<std::optional<Geprueft>> const& dateien) {
    std::mutex m;
    std::optional<std::size_t> erster;
    std::set<fs::path> geleert;
    std::vector<std::size_t> anfaenge;
    for (std::size_t i = 0; i < plan.size(); i += scheibe) anfaenge.push_back(i);
    (void)auf_allen(anfaenge, [&](std::size_t anfang) -> Status {
        std::size_t const ende = std::min(plan.size(), anfang + scheibe);
        for (std::size_t i = anfang; i < ende; ++i) {
            if (abgebrochen()) break;
            auto const& g = dateien[i];
            if (!g) continue;
            auto q = sys::kennung(angehaengt(alt, plan[i].teile));
            fs::path ziel = angehaengt(neu, g->ziel);
            auto z = sys::kennung(ziel);
            if (q && z && *q == g->kennungen.quelle && *z == g->kennungen.ziel) continue;
            bool weg = false;
            if (g->eigener && z && *z == g->kennungen.ziel) {
                std::error_code ec;
                weg = fs::remove(ziel, ec);
            }
            std::lock_guard l(m);
            if (!erster || i < *erster) erster = i;
            if (weg) geleert.insert(ziel.parent_path());
        }
        return gemeinsam::erfolg();
    });
    for (auto const& o : geleert) (void)sys::ordner_synchronisieren(o);
    return erster;
}

}  // namespace ordnerwahl::umzug_intern
