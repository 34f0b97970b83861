#pragma once
// The folder store: its states, built once by the start-up and handed to every
// command that works on them. It knows nothing of the shell: where the folders
// are it asks `orte`, and work under the lock runs on `arbeiter`.
#include <functional>
#include <memory>
#include <optional>

#include "ablage/liste.h"
#include "ablage/sperre.h"
#include "ablage/wahl.h"
#include "aufruf/aufruf.h"
#include "aufruf/fertig.h"
#include "gemeinsam/pool.h"
#include "system/ordner.h"

namespace ablage {

class Ablage {
public:
    // `orte` and `arbeiter` outlive the store.
    Ablage(sys::Orte const& orte, gemeinsam::Pool& arbeiter, std::shared_ptr<Wahl> wahl, std::shared_ptr<Liste> liste)
        : orte_(orte), arbeiter_(arbeiter), wahl_(std::move(wahl)), liste_(std::move(liste)) {}

    Liste& liste() const { return *liste_; }
    Wahl& wahl() const { return *wahl_; }
    Sperre& sperre() const { return *sperre_; }
    sys::Orte const& orte() const { return orte_; }
    gemeinsam::Pool& arbeiter() const { return arbeiter_; }

private:
    sys::Orte const& orte_;
    gemeinsam::Pool& arbeiter_;
    std::shared_ptr<Wahl> const wahl_;
    std::shared_ptr<Liste> const liste_;
    std::unique_ptr<Sperre> const sperre_ = std::make_unique<Sperre>();
};

// The one way work runs under the lock: asks for the grant `G` names without
// holding a thread; once it is held, `arbeit` runs on a worker, and a fault
// inside it becomes the call's rejection; the grant goes, then `danach` gets
// the result. The task owns the grant: dropped unrun, it still lets the lock
// go. Work that keeps the lock beyond its step moves the grant out of it.
template <class G, class R>
void unter_sperre(Ablage& ablage, std::function<R(G&)> arbeit, std::function<void(R)> danach) {
    ablage.sperre().anfordern<G>(
        [&ablage, arbeit = std::move(arbeit), danach = std::move(danach)](G griff) mutable {
            ablage.arbeiter().starten(
                [griff = std::move(griff), arbeit = std::move(arbeit), danach = std::move(danach)]() mutable {
                    std::optional<R> r;
                    aufruf::Rueckgabe fehler = aufruf::geschuetzt([&]() -> aufruf::Rueckgabe {
                        r.emplace(arbeit(griff));
                        return {};
                    });
                    if (!r) r.emplace(std::move(fehler));
                    griff.loslassen();
                    danach(std::move(*r));
                });
        });
}

}  // namespace ablage
