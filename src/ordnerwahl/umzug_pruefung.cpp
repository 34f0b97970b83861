// The final check of the move: every source still the file that was copied or
// found equal, every target still the file that was proven, or else both with
// the same bytes. Copies of this run that fail it are removed, so a resume
// finds no stale content under a real name.
#include <algorithm>

#include "ordnerwahl/umzug_lauf.h"

namespace ordnerwahl::umzug_intern {

namespace {
// Files per slice: the check is two look-ups per file, so the slices run on the
// flushing threads at once instead of one after the other on this one.
constexpr std::size_t scheibe = 256;

// The target against its source as it is now, byte for byte, links not followed.
bool gleich_wie_jetzt(fs::path const& quelle, fs::path const& ziel, std::vector<char>& pa,
                      std::vector<char>& pb, std::atomic<bool> const& abbrechen) {
    auto q = sys::lesend_oeffnen(quelle, false);
    if (!q) return false;
    auto z = sys::lesend_oeffnen(ziel, false);
    if (!z) return false;
    auto v = sys::bytes_vergleichen(*q, *z, pa, pb, abbrechen);
    return v && v->gleich;
}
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
        std::vector<char> pa, pb;  // only where a file's bytes are compared
        for (std::size_t i = anfang; i < ende; ++i) {
            if (abgebrochen()) break;
            auto const& g = dateien[i];
            if (!g) continue;
            fs::path quelle = angehaengt(alt, plan[i].teile);
            auto q = sys::kennung(quelle);
            fs::path ziel = angehaengt(neu, g->ziel);
            auto z = sys::kennung(ziel);
            if (q && z && *q == g->kennungen.quelle && *z == g->kennungen.ziel) continue;
            // Permissions, attributes or a touched time move the identity, not
            // the bytes: where both are there with one size, the bytes decide.
            if (q && z && q->groesse == z->groesse) {
                if (pa.empty()) {
                    pa.resize(vergleichspuffer);
                    pb.resize(vergleichspuffer);
                }
                bool gleich = gleich_wie_jetzt(quelle, ziel, pa, pb, abbrechen_);
                if (abgebrochen()) break;
                if (gleich) continue;
            }
            // Our copy, its bytes as proven (whatever else was set on it), of
            // a source that is not what was copied: it goes.
            bool weg = false;
            if (g->eigener && z && sys::gleicher_stand(*z, g->kennungen.ziel)) {
                auto entfernt = sys::pfad_entfernen(ziel);
                weg = entfernt && *entfernt;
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
