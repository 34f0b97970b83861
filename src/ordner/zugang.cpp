#include "ablage/wurzel.h"
#include "ablage/zustaende.h"
#include "ordner/befehle.h"

namespace ordner {

gemeinsam::Status epoche_pruefen(schale::App& app, std::optional<std::uint64_t> epoche) {
    ablage::Liste const& liste = ablage::liste_von(app);
    if (epoche ? *epoche == liste.epoche() : !liste.gewechselt()) return gemeinsam::erfolg();
    return gemeinsam::fehlschlag(text_gewechselt);
}

gemeinsam::Ergebnis<Zugang> zugang_nehmen(schale::App& app, ablage::GeteilterGriff const& griff,
                                          std::optional<std::uint64_t> epoche) {
    // The grant was waited for before; the epoch is read after.
    if (auto e = epoche_pruefen(app, epoche); !e) return gemeinsam::fehlschlag(e.fehler());
    auto w = ablage::aktuelle_wurzel(app, griff);
    if (!w) return gemeinsam::fehlschlag(w.fehler());
    return Zugang{std::move(*w)};
}

}  // namespace ordner
