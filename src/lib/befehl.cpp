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
constexpr Befehl tabelle[] = {
    {"beenden_bereit", Sofort{beenden::beenden_bereit}},
    {"datei_oeffnen", Aufgabe{datei_oeffnen}},
    {"datei_speichern", Spaet{datei_speichern}},
    {"extern_oeffnen", Sofort{extern_oeffnen}},
    {"ordner_aufgeben", Spaet{ordnerwahl::ordner_aufgeben}},
    {"ordner_aus_liste", Geteilt{ordnerliste::ordner_aus_liste}},
    {"ordner_beobachten", Geteilt{ordner::ordner_beobachten}},
    {"ordner_hinzufuegen", Spaet{ordnerliste::ordner_hinzufuegen}},
    {"ordner_lesen", Geteilt{ordner::ordner_lesen}},
    {"ordner_liste", Spaet{ordnerliste::ordner_liste}},
    {"ordner_loeschen", Geteilt{ordner::ordner_loeschen}},
    {"ordner_merken", Geteilt{ordnerliste::ordner_merken}},
    {"ordner_mkdir", Geteilt{ordner::ordner_mkdir}},
    {"ordner_oeffnen", Exklusiv{ordnerliste::ordner_oeffnen}},
    {"ordner_readdir", Geteilt{ordner::ordner_readdir}},
    {"ordner_rename", Geteilt{ordner::ordner_rename}},
    {"ordner_rmdir", Geteilt{ordner::ordner_rmdir}},
    {"ordner_schreiben", Geteilt{ordner::ordner_schreiben}},
    {"ordner_stat", Geteilt{ordner::ordner_stat}},
    {"ordner_suchen", Spaet{ordnerliste::ordner_suchen}},
    {"ordner_umbenennen", Geteilt{ordnerliste::ordner_umbenennen}},
    {"ordner_umzug_abbrechen", Sofort{ordnerwahl::ordner_umzug_abbrechen}},
    {"ordner_waehlen", Spaet{ordnerwahl::ordner_waehlen}},
    {"ordner_wechseln", Spaet{ordnerwahl::ordner_wechseln}},
    {"ordner_wurzel", Spaet{ordner::ordner_wurzel}},
    {"ordner_zeigen", Geteilt{ordnerliste::ordner_zeigen}},
    {"speicher_wache", Sofort{speicher_wache}},
};

// Every row names its command, and the names are unique and in order, so a
// lookup is unambiguous and the list the page gets is stable. (Whether a row's
// function is set cannot be asked at compile time in a sanitizer build; the
// table's test asks it.)
constexpr bool tabelle_stimmt() {
    std::string_view vorher;
    for (auto const& b : tabelle) {
        if (b.name.empty() || b.name <= vorher) return false;
        vorher = b.name;
    }
    return true;
}
static_assert(tabelle_stimmt(), "the command table has an empty row or names out of order");

}  // namespace

std::span<Befehl const> befehle() { return tabelle; }

bool befehl_verteilen(schale::App& app, Aufruf aufruf, std::function<void(Rueckgabe)> antworten) {
    Befehl const* befehl = nullptr;
    for (auto const& b : tabelle)
        if (b.name == aufruf.name) befehl = &b;
    if (!befehl) return false;

    if (auto const* spaet = std::get_if<Spaet>(&befehl->art)) {
        // Exactly one answer, even when a fault follows the hand-over to a dialog.
        auto erledigt = std::make_shared<std::atomic<bool>>(false);
        aufruf::Fertig einmal = [erledigt, antworten = std::move(antworten)](Rueckgabe r) {
            if (!erledigt->exchange(true)) antworten(std::move(r));
        };
        app.arbeiter().starten([&app, f = spaet->f, aufruf = std::move(aufruf), einmal]() mutable {
            // The body is read here, on the thread the command runs on, never on the shell's.
            if (auto s = aufruf::argumente_lesen(aufruf); !s) return einmal(ablehnen(s.fehler()));
            Rueckgabe fehler = aufruf::geschuetzt([&]() -> Rueckgabe {
                f(app, std::move(aufruf), einmal);
                return {};
            });
            if (std::holds_alternative<aufruf::Ablehnung>(fehler)) einmal(std::move(fehler));
        });
        return true;
    }
    // The request waits in the lock's queue, not on a worker; the command
    // gets the grant and never asks again.
    if (auto const* geteilt = std::get_if<Geteilt>(&befehl->art)) {
        ablage::unter_sperre(app, std::move(antworten),
                             [&app, f = geteilt->f, aufruf = std::move(aufruf)](ablage::GeteilterGriff const& griff) mutable {
                                 if (auto s = aufruf::argumente_lesen(aufruf); !s) return ablehnen(s.fehler());
                                 return f(app, aufruf, griff);
                             });
        return true;
    }
    if (auto const* exklusiv = std::get_if<Exklusiv>(&befehl->art)) {
        ablage::unter_sperre_exklusiv(
            app, std::move(antworten),
            [&app, f = exklusiv->f, aufruf = std::move(aufruf)](ablage::ExklusiverGriff const& griff) mutable {
                if (auto s = aufruf::argumente_lesen(aufruf); !s) return ablehnen(s.fehler());
                return f(app, aufruf, griff);
            });
        return true;
    }
    bool const sofort = std::holds_alternative<Sofort>(befehl->art);
    Befehlsfunktion f = sofort ? std::get<Sofort>(befehl->art).f : std::get<Aufgabe>(befehl->art).f;
    auto ausfuehren = [&app, f](Aufruf& a) -> Rueckgabe {
        if (auto s = aufruf::argumente_lesen(a); !s) return ablehnen(s.fehler());
        return aufruf::geschuetzt([&] { return f(app, a); });
    };
    if (sofort) {
        antworten(ausfuehren(aufruf));
        return true;
    }
    app.arbeiter().starten([ausfuehren, aufruf = std::move(aufruf), antworten = std::move(antworten)]() mutable {
        antworten(ausfuehren(aufruf));
    });
    return true;
}

}  // namespace lib
