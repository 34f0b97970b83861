/*
 * Finds the store's registered states, ending the process when one is missing, and runs commands
 * under the switch lock. The continuation the lock calls with the grant posts the work to the
 * worker pool. That task runs the work, lets the grant go and only then hands over the answer.
 */
#include "ablage/zustaende.h"

#include <cstdio>
#include <cstdlib>

namespace ablage {

namespace {
// Looks up state `T`; when it is absent, the name goes to stderr and the process aborts, so
// callers always get a reference.
template <class T>
T& benoetigt(schale::App& app, char const* name) {
    auto z = app.zustand<T>();
    if (!z) {
        std::fprintf(stderr, "Lorvo-Desktop: Zustand %s fehlt\n", name);
        std::abort();
    }
    return *z;
}
}  // namespace

Liste& liste_von(schale::App& app) { return benoetigt<Liste>(app, "Liste"); }
Wahl& wahl_von(schale::App& app) { return benoetigt<Wahl>(app, "Wahl"); }
Sperre& sperre_von(schale::App& app) { return benoetigt<Sperre>(app, "Sperre"); }

namespace {
template <class G>
auto weiter_mit(schale::App& app, aufruf::Fertig fertig, std::function<aufruf::Rueckgabe(G const&)> arbeit) {
    return [&app, fertig = std::move(fertig), arbeit = std::move(arbeit)](G griff) mutable {
        // The task owns the grant: dropped unrun, it still lets the lock go.
        app.arbeiter().starten([griff = std::move(griff), fertig = std::move(fertig), arbeit = std::move(arbeit)]() mutable {
            aufruf::Rueckgabe r = aufruf::geschuetzt([&] { return arbeit(griff); });
            // `geschuetzt` turns any exception into a rejection, so this release is always
            // reached. It comes before `fertig`, so the lock is already free when the caller sees
            // the answer.
            griff.loslassen();
            fertig(std::move(r));
        });
    };
}
}  // namespace

void unter_sperre(schale::App& app, aufruf::Fertig fertig,
                  std::function<aufruf::Rueckgabe(GeteilterGriff const&)> arbeit) {
    sperre_von(app).geteilt_anfordern(weiter_mit(app, std::move(fertig), std::move(arbeit)));
}

void unter_sperre_exklusiv(schale::App& app, aufruf::Fertig fertig,
                            std::function<aufruf::Rueckgabe(ExklusiverGriff const&)> arbeit) {
    sperre_von(app).exklusiv_anfordern(weiter_mit(app, std::move(fertig), std::move(arbeit)));
}

}  // namespace ablage
