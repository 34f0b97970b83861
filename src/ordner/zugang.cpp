#include "ordner/befehle.h"
#include "ordnerliste/liste.h"
#include "ordnerwahl/sperre.h"

namespace ordner {

gemeinsam::Status epoche_pruefen(schale::App& app, std::optional<std::uint64_t> epoche) {
    auto liste = app.zustand<ordnerliste::Liste>();
    if (!liste) return gemeinsam::erfolg();
    if (epoche ? *epoche == liste->epoche.load() : !liste->gewechselt.load()) return gemeinsam::erfolg();
    return gemeinsam::fehlschlag(text_gewechselt);
}

gemeinsam::Ergebnis<Zugang> zugang_nehmen(schale::App& app, std::optional<std::uint64_t> epoche) {
    Zugang z;
    // Waiting here while a folder is opened or switched; the epoch is read after.
    if (auto s = app.zustand<ordnerwahl::Sperre>()) z.sperre = std::shared_lock(s->mutex);
    if (auto e = epoche_pruefen(app, epoche); !e) return gemeinsam::fehlschlag(e.fehler());
    auto w = ordnerwahl::aktuelle_wurzel(app);
    if (!w) return gemeinsam::fehlschlag(w.fehler());
    z.wurzel = std::move(*w);
    return z;
}

}  // namespace ordner
