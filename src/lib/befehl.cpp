#include "lib/befehl.h"

#include <atomic>
#include <memory>
#include <variant>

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
    {"ordner_aufgeben", SpaetAblage{ordnerwahl::ordner_aufgeben}},
    {"ordner_aus_liste", Geteilt{ordnerliste::ordner_aus_liste}},
    {"ordner_beobachten", Geteilt{ordner::ordner_beobachten}},
    {"ordner_hinzufuegen", SpaetAblage{ordnerliste::ordner_hinzufuegen}},
    {"ordner_lesen", Geteilt{ordner::ordner_lesen}},
    {"ordner_liste", SpaetAblage{ordnerliste::ordner_liste}},
    {"ordner_loeschen", Geteilt{ordner::ordner_loeschen}},
    {"ordner_merken", Geteilt{ordnerliste::ordner_merken}},
    {"ordner_mkdir", Geteilt{ordner::ordner_mkdir}},
    {"ordner_oeffnen", Exklusiv{ordnerliste::ordner_oeffnen}},
    {"ordner_readdir", Geteilt{ordner::ordner_readdir}},
    {"ordner_rename", Geteilt{ordner::ordner_rename}},
    {"ordner_rmdir", Geteilt{ordner::ordner_rmdir}},
    {"ordner_schreiben", Geteilt{ordner::ordner_schreiben}},
    {"ordner_stat", Geteilt{ordner::ordner_stat}},
    {"ordner_suchen", SpaetAblage{ordnerliste::ordner_suchen}},
    {"ordner_umbenennen", Geteilt{ordnerliste::ordner_umbenennen}},
    {"ordner_umzug_abbrechen", SofortAblage{ordnerwahl::ordner_umzug_abbrechen}},
    {"ordner_waehlen", SpaetAblage{ordnerwahl::ordner_waehlen}},
    {"ordner_wechseln", SpaetAblage{ordnerwahl::ordner_wechseln}},
    {"ordner_wurzel", SpaetAblage{ordner::ordner_wurzel}},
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

// The commands that take the file as a raw body; every other one takes JSON.
constexpr std::string_view roh_befehle[] = {"datei_oeffnen", "datei_speichern", "ordner_schreiben"};
constexpr bool roh_befehl(std::string_view name) {
    for (auto r : roh_befehle)
        if (r == name) return true;
    return false;
}

}  // namespace

std::span<Befehl const> befehle() { return tabelle; }

namespace {

// Exactly one answer, even when a fault follows the hand-over to a dialog.
aufruf::Fertig einmal(std::function<void(Rueckgabe)> antworten) {
    auto erledigt = std::make_shared<std::atomic<bool>>(false);
    return [erledigt, antworten = std::move(antworten)](Rueckgabe r) {
        if (!erledigt->exchange(true)) antworten(std::move(r));
    };
}

// A late command on a worker: `f(aufruf, fertig)` answers through `fertig`.
template <class F>
void spaet_starten(schale::App& app, Aufruf aufruf, std::function<void(Rueckgabe)> antworten, F f) {
    app.arbeiter().starten([f = std::move(f), aufruf = std::move(aufruf), fertig = einmal(std::move(antworten))]() mutable {
        // The body is read here, on the thread the command runs on, never on the shell's.
        if (auto s = aufruf::argumente_lesen(aufruf); !s) return fertig(ablehnen(s.fehler()));
        Rueckgabe fehler = aufruf::geschuetzt([&]() -> Rueckgabe {
            f(std::move(aufruf), fertig);
            return {};
        });
        if (std::holds_alternative<aufruf::Ablehnung>(fehler)) fertig(std::move(fehler));
    });
}

}  // namespace

bool befehl_verteilen(schale::App& app, Aufruf aufruf, std::function<void(Rueckgabe)> antworten) {
    Befehl const* befehl = nullptr;
    for (auto const& b : tabelle)
        if (b.name == aufruf.name) befehl = &b;
    if (!befehl) return false;
    // Raw bytes to a JSON command, also to one that reads no argument: refused
    // as its argument decoding refuses them, before anything runs.
    if (aufruf.roh && !roh_befehl(befehl->name)) {
        antworten(ablehnen(aufruf::Argumente(aufruf).fehler()));
        return true;
    }

    if (auto const* spaet = std::get_if<Spaet>(&befehl->art)) {
        spaet_starten(app, std::move(aufruf), std::move(antworten),
                      [&app, f = spaet->f](Aufruf a, aufruf::Fertig fertig) { f(app, std::move(a), std::move(fertig)); });
        return true;
    }
    bool const sofort = std::holds_alternative<Sofort>(befehl->art);
    if (sofort || std::holds_alternative<Aufgabe>(befehl->art)) {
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

    // The folder store's commands get the store the start-up built.
    auto gebaut = app.zustand<ablage::Ablage>();
    if (!gebaut) {
        antworten(ablehnen("Interner Fehler: die Ablage ist nicht eingerichtet"));
        return true;
    }
    ablage::Ablage& ablage = *gebaut;
    if (auto const* spaet = std::get_if<SpaetAblage>(&befehl->art)) {
        spaet_starten(app, std::move(aufruf), std::move(antworten),
                      [&app, &ablage, f = spaet->f](Aufruf a, aufruf::Fertig fertig) {
                          f(app, ablage, std::move(a), std::move(fertig));
                      });
        return true;
    }
    if (auto const* sofort_ablage = std::get_if<SofortAblage>(&befehl->art)) {
        if (auto s = aufruf::argumente_lesen(aufruf); !s) {
            antworten(ablehnen(s.fehler()));
            return true;
        }
        antworten(aufruf::geschuetzt([&] { return sofort_ablage->f(app, ablage, aufruf); }));
        return true;
    }
    // The request waits in the lock's queue, not on a worker; the command
    // gets the grant and never asks again.
    if (auto const* geteilt = std::get_if<Geteilt>(&befehl->art)) {
        ablage::unter_sperre(ablage, std::move(antworten),
                             [&app, &ablage, f = geteilt->f, aufruf = std::move(aufruf)](ablage::GeteilterGriff const& griff) mutable {
                                 if (auto s = aufruf::argumente_lesen(aufruf); !s) return ablehnen(s.fehler());
                                 return f(app, ablage, aufruf, griff);
                             });
        return true;
    }
    auto const& exklusiv = std::get<Exklusiv>(befehl->art);
    ablage::unter_sperre_exklusiv(
        ablage, std::move(antworten),
        [&app, &ablage, f = exklusiv.f, aufruf = std::move(aufruf)](ablage::ExklusiverGriff const& griff) mutable {
            if (auto s = aufruf::argumente_lesen(aufruf); !s) return ablehnen(s.fehler());
            return f(app, ablage, aufruf, griff);
        });
    return true;
}

}  // namespace lib
