/*
 * Saves the folder list and applies changes to the held list under its mutex. Each change runs a
 * step on a copy, writes the copy with liste_schreiben, and only then makes it the held list.
 * umstellen also compares which entry is open, and where it lies, before and after.
 * eintrag_aendern wraps aendern for a step on one entry found by its id.
 */
#include "ablage/liste.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "ablage/pfad.h"
#include "gemeinsam/datei.h"
#include "system/ersetzen.h"
#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"

namespace ablage {

using gemeinsam::fehlschlag;
using gemeinsam::Status;

Status liste_schreiben(Pfad const& pfad, Ordnerliste const& liste) {
    return sys::atomar_schreiben(pfad, liste_json(liste));
}

std::optional<Fehler> Liste::aendern(Schritt const& schritt) {
    std::lock_guard lock(mutex_);
    Ordnerliste kopie = liste_;
    if (auto f = schritt(kopie)) return f;
    // An unchanged copy returns before the path check, so a step that changes nothing succeeds
    // even when there is no place for the list.
    if (kopie == liste_) return std::nullopt;
    if (!pfad_) return fehler_speichern(kein_ort_fuer_liste);
    if (auto s = liste_schreiben(*pfad_, kopie); !s) return fehler_speichern(s.fehler());
    liste_ = std::move(kopie);
    return std::nullopt;
}

namespace {
// Where the open folder lies, as far as the list names it: another text for
// the same folder is no other place.
std::pair<std::string, std::optional<Pfad>> offener_ort(Ordnerliste const& l) {
    auto it = std::find_if(l.ordner.begin(), l.ordner.end(), [&](Eintrag const& e) { return e.id == l.aktiv; });
    if (it == l.ordner.end() || !it->pfad) return {l.aktiv, std::nullopt};
    return {l.aktiv, kanonisch_oder_selbst(Pfad(*it->pfad))};
}
}  // namespace

Liste::Umstellung Liste::umstellen(Schritt const& schritt) {
    std::lock_guard lock(mutex_);
    Ordnerliste kopie = liste_;
    if (auto f = schritt(kopie)) return {std::move(f)};
    if (kopie == liste_) return {};
    if (!pfad_) return {fehler_speichern(kein_ort_fuer_liste)};
    if (auto s = liste_schreiben(*pfad_, kopie); !s) return {fehler_speichern(s.fehler())};
    // Both places are resolved while the mutex is held. verlegt is set only when the same id stays
    // open: for example, aktiv "a" before and after, with its pfad resolving first to /x and then
    // to /y.
    auto const alt = offener_ort(liste_), neu = offener_ort(kopie);
    bool const gewechselt = alt.first != neu.first;
    liste_ = std::move(kopie);
    if (gewechselt) melden();
    return {std::nullopt, gewechselt, !gewechselt && alt.second != neu.second};
}

Antwort eintrag_aendern(Liste& liste, std::string const& id, EintragSchritt const& schritt) {
    auto f = liste.aendern([&](Ordnerliste& kopie) -> std::optional<Fehler> {
        auto& ordner = kopie.ordner;
        auto it = std::find_if(ordner.begin(), ordner.end(), [&](Eintrag const& e) { return e.id == id; });
        if (it == ordner.end()) return fehler::unbekannt();
        // The index is the entry's position in the copy, so the step can change that entry in
        // place.
        return schritt(kopie, static_cast<std::size_t>(it - ordner.begin()));
    });
    return f ? Antwort::mit(std::move(*f)) : Antwort::gut();
}

}  // namespace ablage
