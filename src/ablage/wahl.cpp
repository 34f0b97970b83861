/*
 * Carries out the change step of the choice: the held choice is replaced only after the step and
 * the save of its copy both succeed.
 */
#include "ablage/wahl.h"

namespace ablage {

gemeinsam::Status Wahl::aendern(std::function<gemeinsam::Status(Konfig& kopie)> const& schritt) {
    std::lock_guard lock(mutex_);
    Konfig kopie = konfig_;
    if (auto s = schritt(kopie); !s) return s;
    // An unchanged copy skips the save, so it succeeds even without a place for the file.
    if (kopie == konfig_) return gemeinsam::erfolg();
    if (!konfig_pfad_) return gemeinsam::fehlschlag(kein_konfig_ort);
    if (auto s = konfig_schreiben(*konfig_pfad_, kopie); !s) return s;
    konfig_ = std::move(kopie);
    return gemeinsam::erfolg();
}

}  // namespace ablage
