#pragma once
// The folder store: its states, built once by the start-up and handed to every
// command that works on them. It knows nothing of the shell: where the folders
// are it asks `orte`, and work under the lock runs on `arbeiter`.
#include <functional>
#include <memory>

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

// Asks for the lock; once it is granted, `arbeit` runs on a worker under the
// grant, and its answer goes to `fertig` after the release. A fault inside
// `arbeit` rejects the call; the lock goes once on every path.
void unter_sperre(Ablage& ablage, aufruf::Fertig fertig,
                  std::function<aufruf::Rueckgabe(GeteilterGriff const&)> arbeit);
void unter_sperre_exklusiv(Ablage& ablage, aufruf::Fertig fertig,
                            std::function<aufruf::Rueckgabe(ExklusiverGriff const&)> arbeit);

}  // namespace ablage
