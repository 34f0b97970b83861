/*
 * Checks a command's epoch against the list, then takes the current root under the shared grant
 * the caller already holds; zugang_nehmen hands that root on as a Zugang.
 */
#include "ablage/wurzel.h"
#include "ordner/befehle.h"

namespace ordner {

gemeinsam::Status epoche_pruefen(ablage::Liste const& liste, std::optional<std::uint64_t> epoche) {
    // With an epoch, the page must name the list's current epoch exactly. Without one, the check
    // passes only while the list has not switched, so an epoch-less call is refused after any
    // switch.
    if (epoche ? *epoche == liste.epoche() : !liste.gewechselt()) return gemeinsam::erfolg();
    return gemeinsam::fehlschlag(text_gewechselt);
}

gemeinsam::Ergebnis<Zugang> zugang_nehmen(ablage::Ablage& ablage, ablage::GeteilterGriff const& griff,
                                          std::optional<std::uint64_t> epoche) {
    // The grant was waited for before; the epoch is read after.
    if (auto e = epoche_pruefen(ablage.liste(), epoche); !e) return gemeinsam::fehlschlag(e.fehler());
    auto w = ablage::aktuelle_wurzel(ablage, griff);
    if (!w) return w.fehlschlag();
    return Zugang{std::move(*w)};
}

}  // namespace ordner
