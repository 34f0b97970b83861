#include "lib/befehl.h"

#include <exception>

#include "beenden/beenden.h"
#include "lib/speicher_wache.h"
#include "lib/uebergabe.h"
#include "ordner/befehle.h"
#include "ordner/beobachter.h"
#include "ordner/wurzel.h"
#include "ordnerliste/befehle.h"
#include "ordnerwahl/sperre.h"
#include "ordnerwahl/waehlen.h"
#include "ordnerwahl/wechsel.h"

namespace lib {

using aufruf::Aufruf;
using aufruf::Rueckgabe;
using aufruf::ablehnen;

namespace {

// ordner_hinzufuegen and ordner_suchen take the lock only after their dialog,
// ordner_wechseln and ordner_aufgeben only after claiming the running flag.
constexpr Befehl tabelle[] = {
    {"beenden_bereit", beenden::beenden_bereit, true},
    {"datei_oeffnen", datei_oeffnen, false},
    {"datei_speichern", datei_speichern, false},
    {"extern_oeffnen", extern_oeffnen, true},
    {"ordner_aufgeben", ordnerwahl::ordner_aufgeben, false},
    {"ordner_aus_liste", ordnerliste::ordner_aus_liste, false, Sperrart::geteilt},
    {"ordner_beobachten", ordner::ordner_beobachten, false, Sperrart::geteilt},
    {"ordner_hinzufuegen", ordnerliste::ordner_hinzufuegen, false},
    {"ordner_lesen", ordner::ordner_lesen, false, Sperrart::geteilt},
    {"ordner_liste", ordnerliste::ordner_liste, false, Sperrart::geteilt},
    {"ordner_loeschen", ordner::ordner_loeschen, false, Sperrart::geteilt},
    {"ordner_merken", ordnerliste::ordner_merken, false, Sperrart::geteilt},
    {"ordner_mkdir", ordner::ordner_mkdir, false, Sperrart::geteilt},
    {"ordner_oeffnen", ordnerliste::ordner_oeffnen, false, Sperrart::exklusiv},
    {"ordner_readdir", ordner::ordner_readdir, false, Sperrart::geteilt},
    {"ordner_rename", ordner::ordner_rename, false, Sperrart::geteilt},
    {"ordner_rmdir", ordner::ordner_rmdir, false, Sperrart::geteilt},
    {"ordner_schreiben", ordner::ordner_schreiben, false, Sperrart::geteilt},
    {"ordner_stat", ordner::ordner_stat, false, Sperrart::geteilt},
    {"ordner_suchen", ordnerliste::ordner_suchen, false},
    {"ordner_umbenennen", ordnerliste::ordner_umbenennen, false, Sperrart::geteilt},
    {"ordner_umzug_abbrechen", ordnerwahl::ordner_umzug_abbrechen, true},
    {"ordner_waehlen", ordnerwahl::ordner_waehlen, false},
    {"ordner_wechseln", ordnerwahl::ordner_wechseln, false},
    {"ordner_wurzel", ordner::ordner_wurzel, false, Sperrart::geteilt},
    {"ordner_zeigen", ordnerliste::ordner_zeigen, false, Sperrart::geteilt},
    {"speicher_wache", speicher_wache, true},
};

}  // namespace

std::span<Befehl const> befehle() { return tabelle; }

bool befehl_verteilen(schale::App& app, Aufruf aufruf, std::function<void(Rueckgabe)> antworten) {
    Befehl const* befehl = nullptr;
    for (auto const& b : tabelle)
        if (b.name == aufruf.name) befehl = &b;
    if (!befehl) return false;

    auto ausfuehren = [&app, befehl](Aufruf const& a) -> Rueckgabe {
        try {
            return befehl->ausfuehren(app, a);
        } catch (std::exception const& e) {
            return ablehnen(std::string("Interner Fehler: ") + e.what());
        } catch (...) {
            return ablehnen("Interner Fehler");
        }
    };
    if (befehl->sofort) {
        antworten(ausfuehren(aufruf));
        return true;
    }
    auto sperre = befehl->sperre == Sperrart::keine ? nullptr : app.zustand<ordnerwahl::Sperre>();
    if (!sperre) {
        app.arbeiter().starten([ausfuehren, aufruf = std::move(aufruf), antworten = std::move(antworten)] {
            antworten(ausfuehren(aufruf));
        });
        return true;
    }
    // The request waits in the lock's queue, not on a worker; the command's own
    // taking of the lock then passes through the grant.
    bool const exklusiv = befehl->sperre == Sperrart::exklusiv;
    sperre->mutex.anfordern(exklusiv, [&app, sperre, exklusiv, ausfuehren, aufruf = std::move(aufruf),
                                       antworten = std::move(antworten)]() mutable {
        app.arbeiter().starten([sperre, exklusiv, ausfuehren, aufruf = std::move(aufruf),
                                antworten = std::move(antworten)] {
            Rueckgabe r;
            {
                ordnerwahl::Sperre::Mutex::Gewaehrt gewaehrt(sperre->mutex, exklusiv);
                r = ausfuehren(aufruf);
            }
            antworten(std::move(r));
        });
    });
    return true;
}

}  // namespace lib
