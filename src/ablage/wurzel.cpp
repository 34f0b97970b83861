/*
 * Resolves the open folder's canonical path. The active local entry's folder comes first;
 * otherwise the choice's folder, else the default folder, which is created. aktuelle_wurzel reads
 * the list under its lock and, when the entry's folder is not found directly, checks again inside
 * a list change on a copy. wurzel_ansehen does the same work on a copy it is handed and changes
 * nothing.
 */
#include "ablage/wurzel.h"

#include <algorithm>
#include <optional>

#include "ablage/konto.h"
#include "ablage/pfad.h"

namespace ablage {

using gemeinsam::Ergebnis;
using gemeinsam::fehlschlag;

namespace {

// Null when the active id names no entry or one of another kind, even if a local entry exists.
Eintrag const* offener_lokaler(Ordnerliste const& l) {
    auto it = std::find_if(l.ordner.begin(), l.ordner.end(),
                           [&](Eintrag const& e) { return e.id == l.aktiv && e.art == art_lokal; });
    return it == l.ordner.end() ? nullptr : &*it;
}

}  // namespace

Ergebnis<std::filesystem::path> wurzel_ansehen(sys::Orte const& orte, Ordnerliste stand, Konfig const& konfig) {
    auto it = std::find_if(stand.ordner.begin(), stand.ordner.end(),
                           [&](Eintrag const& e) { return e.id == stand.aktiv && e.art == art_lokal; });
    if (it != stand.ordner.end()) {
        // A failed search is reported as unreachable unless the entry's state says the folder is
        // there; in that case a second search gives the answer, success or its error.
        if (auto p = ordner_finden(*it)) return p;
        if (eintrag_zustand(*it).zustand != Zustand::da) return fehlschlag(nicht_erreichbar_text(*it));
        return ordner_finden(*it);
    }
    // Without an open local entry, the chosen folder decides, else the default one.
    if (auto g = gewaehlt_aus(konfig)) return gewaehlt_pruefen(*g);
    auto vorgabe = vorgabe_ordner(orte);
    if (!vorgabe) return vorgabe;
    return ordner_anlegen(*vorgabe);
}

Ergebnis<std::filesystem::path> aktuelle_wurzel(Ablage& ablage, GeteilterGriff const& griff) {
    griff_verlangen(griff);
    Liste& liste = ablage.liste();
    // Where the entry still finds its folder, nothing changes.
    std::optional<Ergebnis<Pfad>> offen = liste.lesen([](Ordnerliste const& l) -> std::optional<Ergebnis<Pfad>> {
        Eintrag const* e = offener_lokaler(l);
        if (!e) return std::nullopt;
        return ordner_finden(*e);
    });
    if (offen && *offen) return std::move(*offen);
    if (offen) {
        // Found next to its old place: the entry takes the new path, kept only
        // when saved; the answer does not wait for that.
        std::optional<Ergebnis<Pfad>> antwort;
        (void)liste.aendern([&](Ordnerliste& kopie) -> std::optional<Fehler> {
            // The copy is searched again because the list can change between the read above and
            // this change; the result leaves through `antwort`.
            auto it = std::find_if(kopie.ordner.begin(), kopie.ordner.end(),
                                   [&](Eintrag const& e) { return e.id == kopie.aktiv && e.art == art_lokal; });
            // An open local folder never falls back to the account folder.
            if (it == kopie.ordner.end()) return std::nullopt;
            if (eintrag_zustand(*it).zustand != Zustand::da)
                antwort = Ergebnis<Pfad>(fehlschlag(nicht_erreichbar_text(*it)));
            else
                antwort = ordner_finden(*it);
            return std::nullopt;
        });
        // `antwort` stays empty only when the copy no longer has an open local entry; the choice
        // and the default below then decide.
        if (antwort) return std::move(*antwort);
    }
    if (auto g = gewaehlt_lesen(ablage.wahl())) return gewaehlt_pruefen(*g);
    auto vorgabe = vorgabe_ordner(ablage.orte());
    if (!vorgabe) return vorgabe;
    return ordner_anlegen(*vorgabe);
}

}  // namespace ablage
