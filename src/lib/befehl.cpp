#include "lib/befehl.h"

#include <atomic>
#include <exception>
#include <memory>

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

// ordner_hinzufuegen and ordner_suchen ask for the lock only after their dialog,
// ordner_wechseln and ordner_aufgeben only after claiming the running flag,
// ordner_wurzel only while no switch runs.
constexpr Befehl tabelle[] = {
    {"beenden_bereit", beenden::beenden_bereit, true},
    {"datei_oeffnen", datei_oeffnen, false},
    {"datei_speichern", nullptr, false, Sperrart::keine, datei_speichern},
    {"extern_oeffnen", extern_oeffnen, true},
    {"ordner_aufgeben", nullptr, false, Sperrart::keine, ordnerwahl::ordner_aufgeben},
    {"ordner_aus_liste", ordnerliste::ordner_aus_liste, false, Sperrart::geteilt},
    {"ordner_beobachten", ordner::ordner_beobachten, false, Sperrart::geteilt},
    {"ordner_hinzufuegen", nullptr, false, Sperrart::keine, ordnerliste::ordner_hinzufuegen},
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
    {"ordner_suchen", nullptr, false, Sperrart::keine, ordnerliste::ordner_suchen},
    {"ordner_umbenennen", ordnerliste::ordner_umbenennen, false, Sperrart::geteilt},
    {"ordner_umzug_abbrechen", ordnerwahl::ordner_umzug_abbrechen, true},
    {"ordner_waehlen", nullptr, false, Sperrart::keine, ordnerwahl::ordner_waehlen},
    {"ordner_wechseln", nullptr, false, Sperrart::keine, ordnerwahl::ordner_wechseln},
    {"ordner_wurzel", nullptr, false, Sperrart::keine, ordner::ordner_wurzel},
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

    // The body is read here, on the thread the command runs on, never on the shell's.
    auto ausfuehren = [&app, befehl](Aufruf& a) -> Rueckgabe {
        if (auto s = aufruf::argumente_lesen(a); !s) return ablehnen(s.fehler());
        try {
            return befehl->ausfuehren(app, a);
        } catch (std::exception const& e) {
            return ablehnen(std::string("Interner Fehler: ") + e.what());
        } catch (...) {
            return ablehnen("Interner Fehler");
        }
    };
    if (befehl->spaet) {
        // Exactly one answer, even when a fault follows the hand-over to a dialog.
        auto erledigt = std::make_shared<std::atomic<bool>>(false);
        aufruf::Fertig einmal = [erledigt, antworten = std::move(antworten)](Rueckgabe r) {
            if (!erledigt->exchange(true)) antworten(std::move(r));
        };
        app.arbeiter().starten([&app, befehl, aufruf = std::move(aufruf), einmal]() mutable {
            if (auto s = aufruf::argumente_lesen(aufruf); !s) return einmal(ablehnen(s.fehler()));
            try {
                befehl->spaet(app, std::move(aufruf), einmal);
            } catch (std::exception const& e) {
                einmal(ablehnen(std::string("Interner Fehler: ") + e.what()));
            } catch (...) {
                einmal(ablehnen("Interner Fehler"));
            }
        });
        return true;
    }
    if (befehl->sofort) {
        antworten(ausfuehren(aufruf));
        return true;
    }
    auto sperre = befehl->sperre == Sperrart::keine ? nullptr : app.zustand<ordnerwahl::Sperre>();
    if (!sperre) {
        app.arbeiter().starten([ausfuehren, aufruf = std::move(aufruf), antworten = std::move(antworten)]() mutable {
            antworten(ausfuehren(aufruf));
        });
        return true;
    }
    // The request waits in the lock's queue, not on a worker; the command's own
    // taking of the lock then passes through the grant.
    ordnerwahl::unter_sperre(app, *sperre, befehl->sperre == Sperrart::exklusiv, std::move(antworten),
                             [ausfuehren, aufruf = std::move(aufruf)]() mutable { return ausfuehren(aufruf); });
    return true;
}

}  // namespace lib
