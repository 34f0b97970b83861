#include "lib/befehl.h"

#include <atomic>
#include <memory>
#include <variant>

#include "ablage/zustaende.h"
#include "beenden/beenden.h"
#include "lib/speicher_wache.h"
#include "lib/uebergabe.h"
#include "ordner/befehle.h"
#include "ordner/beobachter.h"
#include "ordner/wurzel.h"
#include "ordnerliste/befehle.h"
#include "ordnerwahl/waehlen.h"
#include "ordnerwahl/wechsel.h"

namespace lib {

using aufruf::Aufruf;
using aufruf::Rueckgabe;
using aufruf::ablehnen;

namespace {

// ordner_hinzufuegen and ordner_suchen ask for the lock only after their dialog,
// exclusively when they may move the open entry,
// ordner_wechseln and ordner_aufgeben only after claiming the running flag,
// ordner_wurzel and ordner_liste only while no switch runs.
constexpr Sperrart geteilt = Sperrart::geteilt;
constexpr Sperrart exklusiv = Sperrart::exklusiv;
constexpr Befehl tabelle[] = {
    {.name = "beenden_bereit", .ausfuehren = beenden::beenden_bereit, .sofort = true},
    {.name = "datei_oeffnen", .ausfuehren = datei_oeffnen},
    {.name = "datei_speichern", .spaet = datei_speichern},
    {.name = "extern_oeffnen", .ausfuehren = extern_oeffnen, .sofort = true},
    {.name = "ordner_aufgeben", .spaet = ordnerwahl::ordner_aufgeben},
    {.name = "ordner_aus_liste", .sperre = geteilt, .gesperrt = ordnerliste::ordner_aus_liste},
    {.name = "ordner_beobachten", .sperre = geteilt, .gesperrt = ordner::ordner_beobachten},
    {.name = "ordner_hinzufuegen", .spaet = ordnerliste::ordner_hinzufuegen},
    {.name = "ordner_lesen", .sperre = geteilt, .gesperrt = ordner::ordner_lesen},
    {.name = "ordner_liste", .spaet = ordnerliste::ordner_liste},
    {.name = "ordner_loeschen", .sperre = geteilt, .gesperrt = ordner::ordner_loeschen},
    {.name = "ordner_merken", .sperre = geteilt, .gesperrt = ordnerliste::ordner_merken},
    {.name = "ordner_mkdir", .sperre = geteilt, .gesperrt = ordner::ordner_mkdir},
    {.name = "ordner_oeffnen", .sperre = exklusiv, .gesperrt = ordnerliste::ordner_oeffnen},
    {.name = "ordner_readdir", .sperre = geteilt, .gesperrt = ordner::ordner_readdir},
    {.name = "ordner_rename", .sperre = geteilt, .gesperrt = ordner::ordner_rename},
    {.name = "ordner_rmdir", .sperre = geteilt, .gesperrt = ordner::ordner_rmdir},
    {.name = "ordner_schreiben", .sperre = geteilt, .gesperrt = ordner::ordner_schreiben},
    {.name = "ordner_stat", .sperre = geteilt, .gesperrt = ordner::ordner_stat},
    {.name = "ordner_suchen", .spaet = ordnerliste::ordner_suchen},
    {.name = "ordner_umbenennen", .sperre = geteilt, .gesperrt = ordnerliste::ordner_umbenennen},
    {.name = "ordner_umzug_abbrechen", .ausfuehren = ordnerwahl::ordner_umzug_abbrechen, .sofort = true},
    {.name = "ordner_waehlen", .spaet = ordnerwahl::ordner_waehlen},
    {.name = "ordner_wechseln", .spaet = ordnerwahl::ordner_wechseln},
    {.name = "ordner_wurzel", .spaet = ordner::ordner_wurzel},
    {.name = "ordner_zeigen", .sperre = geteilt, .gesperrt = ordnerliste::ordner_zeigen},
    {.name = "speicher_wache", .ausfuehren = speicher_wache, .sofort = true},
};

}  // namespace

std::span<Befehl const> befehle() { return tabelle; }

bool befehl_verteilen(schale::App& app, Aufruf aufruf, std::function<void(Rueckgabe)> antworten) {
    Befehl const* befehl = nullptr;
    for (auto const& b : tabelle)
        if (b.name == aufruf.name) befehl = &b;
    if (!befehl) return false;

    if (befehl->spaet) {
        // Exactly one answer, even when a fault follows the hand-over to a dialog.
        auto erledigt = std::make_shared<std::atomic<bool>>(false);
        aufruf::Fertig einmal = [erledigt, antworten = std::move(antworten)](Rueckgabe r) {
            if (!erledigt->exchange(true)) antworten(std::move(r));
        };
        app.arbeiter().starten([&app, befehl, aufruf = std::move(aufruf), einmal]() mutable {
            // The body is read here, on the thread the command runs on, never on the shell's.
            if (auto s = aufruf::argumente_lesen(aufruf); !s) return einmal(ablehnen(s.fehler()));
            Rueckgabe fehler = aufruf::geschuetzt([&]() -> Rueckgabe {
                befehl->spaet(app, std::move(aufruf), einmal);
                return {};
            });
            if (std::holds_alternative<aufruf::Ablehnung>(fehler)) einmal(std::move(fehler));
        });
        return true;
    }
    if (befehl->gesperrt) {
        // The request waits in the lock's queue, not on a worker; the command
        // gets the grant and never asks again.
        ablage::unter_sperre(app, befehl->sperre == Sperrart::exklusiv, std::move(antworten),
                             [&app, befehl, aufruf = std::move(aufruf)](ablage::Griff const& griff) mutable {
                                 if (auto s = aufruf::argumente_lesen(aufruf); !s) return ablehnen(s.fehler());
                                 return befehl->gesperrt(app, aufruf, griff);
                             });
        return true;
    }
    auto ausfuehren = [&app, befehl](Aufruf& a) -> Rueckgabe {
        if (auto s = aufruf::argumente_lesen(a); !s) return ablehnen(s.fehler());
        return aufruf::geschuetzt([&] { return befehl->ausfuehren(app, a); });
    };
    if (befehl->sofort) {
        antworten(ausfuehren(aufruf));
        return true;
    }
    app.arbeiter().starten([ausfuehren, aufruf = std::move(aufruf), antworten = std::move(antworten)]() mutable {
        antworten(ausfuehren(aufruf));
    });
    return true;
}

}  // namespace lib
