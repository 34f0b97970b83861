#include "ablage/sperre.h"

#include <stdexcept>

#include "ablage/zustaende.h"

namespace ablage {

void griff_verlangen(Griff const& griff, bool exklusiv) {
    if (!griff) throw std::logic_error("Sperre nicht gehalten");
    if (exklusiv && !griff.exklusiv()) throw std::logic_error("Sperre geteilt gehalten, exklusiv verlangt");
}

void unter_sperre(schale::App& app, bool exklusiv, aufruf::Fertig fertig,
                  std::function<aufruf::Rueckgabe(Griff const&)> arbeit) {
    sperre_von(app).anfordern(exklusiv, [&app, fertig = std::move(fertig), arbeit = std::move(arbeit)](Griff griff) mutable {
        // The task owns the grant: dropped unrun, it still lets the lock go.
        app.arbeiter().starten([griff = std::move(griff), fertig = std::move(fertig), arbeit = std::move(arbeit)]() mutable {
            aufruf::Rueckgabe r = aufruf::geschuetzt([&] { return arbeit(griff); });
            griff.loslassen();
            fertig(std::move(r));
        });
    });
}

}  // namespace ablage
