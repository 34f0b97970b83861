#include "ablage/liste.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"

namespace ablage {

using gemeinsam::fehlschlag;
using gemeinsam::Status;

Status liste_schreiben(Pfad const& pfad, Ordnerliste const& liste) {
    return gemeinsam::atomar_schreiben(pfad, liste_json(liste));
}

std::optional<Fehler> Liste::aendern(Schritt const& schritt) {
    std::lock_guard lock(mutex_);
    Ordnerliste kopie = liste_;
    if (auto f = schritt(kopie)) return f;
    if (kopie == liste_) return std::nullopt;
    if (!pfad_) return fehler_speichern(kein_ort_fuer_liste);
    if (auto s = liste_schreiben(*pfad_, kopie); !s) return fehler_speichern(s.fehler());
    liste_ = std::move(kopie);
    return std::nullopt;
}

Antwort eintrag_aendern(Liste& liste, std::string const& id, EintragSchritt const& schritt) {
    auto f = liste.aendern([&](Ordnerliste& kopie) -> std::optional<Fehler> {
        auto& ordner = kopie.ordner;
        auto it = std::find_if(ordner.begin(), ordner.end(), [&](Eintrag const& e) { return e.id == id; });
        if (it == ordner.end()) return fehler::unbekannt();
        return schritt(kopie, static_cast<std::size_t>(it - ordner.begin()));
    });
    return f ? Antwort::mit(std::move(*f)) : Antwort::gut();
}

}  // namespace ablage
