/*
 * Runs commands under the switch lock, finds the current root folder, and cancels a folder move.
 * unter_sperre requests the lock shared or exclusive. Once the lock is granted, it hands the grant
 * to a worker task that holds it only while the work runs. aktuelle_wurzel prefers the open local
 * entry of the list, then the folder chosen in Wahl, and then the default folder, which it
 * creates.
 */
#include "ordnerwahl/sperre.h"

#include <algorithm>

#include "ordnerliste/liste.h"
#include "ordnerliste/pfad.h"
#include "ordnerwahl/konto.h"

namespace ordnerwahl {

using gemeinsam::Ergebnis;
using gemeinsam::fehlschlag;

void unter_sperre(schale::App& app, Sperre& sperre, bool exklusiv, aufruf::Fertig fertig,
                  std::function<aufruf::Rueckgabe()> arbeit) {
    sperre.mutex.anfordern(exklusiv, [&app, fertig = std::move(fertig),
                                      arbeit = std::move(arbeit)](Sperre::Mutex::Griff griff) mutable {
        // The task owns the grant: dropped unrun, it still lets the lock go.
        app.arbeiter().starten([griff = std::move(griff), fertig = std::move(fertig),
                                arbeit = std::move(arbeit)]() mutable {
            aufruf::Rueckgabe r;
            {
                // The grant lives only in this block, so the lock is released before fertig runs
                // with the result.
                Sperre::Mutex::Gewaehrt gewaehrt(std::move(griff));
                r = aufruf::geschuetzt(arbeit);
            }
            fertig(std::move(r));
        });
    });
}

Ergebnis<std::filesystem::path> aktuelle_wurzel(schale::App& app) {
    if (auto liste = app.zustand<ordnerliste::Liste>()) {
        std::unique_lock lock(liste->mutex);
        auto& l = liste->liste;
        auto it = std::find_if(l.ordner.begin(), l.ordner.end(), [&](ordnerliste::Eintrag const& e) {
            return e.id == l.aktiv && e.art == ordnerliste::art_lokal;
        });
        if (it != l.ordner.end()) {
            // An open local folder never falls back to the account folder.
            if (auto gefunden = ordnerliste::ordner_finden(*it)) return gefunden;
            auto z = ordnerliste::eintrag_zustand(*it);
            // The save runs with the list mutex held, and its result is ignored; the state check
            // below proceeds whether or not it was written.
            if (z.verschoben) (void)ordnerliste::liste_speichern(*liste, l);
            if (z.zustand != ordnerliste::Zustand::da) return fehlschlag(ordnerliste::nicht_erreichbar_text(*it));
            return ordnerliste::ordner_finden(*it);
        }
    }
    if (auto wahl = app.zustand<Wahl>())
        if (auto g = gewaehlt_lesen(*wahl)) return gewaehlt_pruefen(*g);
    auto vorgabe = vorgabe_ordner(app);
    if (!vorgabe) return vorgabe;
    return ordner_anlegen(*vorgabe);
}

aufruf::Rueckgabe ordner_umzug_abbrechen(schale::App& app, aufruf::Aufruf const&) {
    auto wahl = app.zustand<Wahl>();
    // With no Wahl registered, no move can run, so the answer is false.
    if (!wahl) return aufruf::json(false);
    bool laeuft = wahl->laeuft.load();
    if (laeuft) wahl->abbrechen.store(true);
    return aufruf::json(laeuft);
}

}  // namespace ordnerwahl
