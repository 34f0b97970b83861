/*
 * Connects the store's lock to its worker pool. Each entry point asks the Sperre for a shared or
 * exclusive grant. Once the grant is held, the work runs on a worker, and its result goes to the
 * callback.
 */
#include "ablage/ablage.h"

namespace ablage {

namespace {
template <class G>
auto weiter_mit(Ablage& ablage, aufruf::Fertig fertig, std::function<aufruf::Rueckgabe(G const&)> arbeit) {
    // Captures the store by reference, so the store must outlive every pending lock request.
    return [&ablage, fertig = std::move(fertig), arbeit = std::move(arbeit)](G griff) mutable {
        // The task owns the grant: dropped unrun, it still lets the lock go.
        ablage.arbeiter().starten([griff = std::move(griff), fertig = std::move(fertig), arbeit = std::move(arbeit)]() mutable {
            aufruf::Rueckgabe r = aufruf::geschuetzt([&] { return arbeit(griff); });
            // The grant is released before fertig runs, so the callback can ask for the lock
            // again.
            griff.loslassen();
            fertig(std::move(r));
        });
    };
}
}  // namespace

void unter_sperre(Ablage& ablage, aufruf::Fertig fertig,
                  std::function<aufruf::Rueckgabe(GeteilterGriff const&)> arbeit) {
    ablage.sperre().geteilt_anfordern(weiter_mit(ablage, std::move(fertig), std::move(arbeit)));
}

void unter_sperre_exklusiv(Ablage& ablage, aufruf::Fertig fertig,
                            std::function<aufruf::Rueckgabe(ExklusiverGriff const&)> arbeit) {
    ablage.sperre().exklusiv_anfordern(weiter_mit(ablage, std::move(fertig), std::move(arbeit)));
}

}  // namespace ablage
