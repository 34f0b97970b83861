/*
 * Dispatches one page call by its name: the row found in the command table chooses, through
 * std::visit, whether the command runs at once on the calling thread, as a task on the app's
 * workers, under a shared or exclusive grant of the store's lock, after a folder dialog, or as a
 * switch holding the running flag. Every path that runs a command reads the call's arguments
 * first. Paths that answer later wrap antworten with einmal so at most one answer leaves, and lock
 * requests go through ablage::unter_sperre with a continuation.
 */
#include "lib/befehl.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "ablage/anspruch.h"
#include "beenden/beenden.h"
#include "lib/speicher_wache.h"
#include "lib/uebergabe.h"
#include "ordner/befehle.h"
#include "ordner/beobachter.h"
#include "ordner/dialog.h"
#include "ordner/wurzel.h"
#include "ordnerliste/befehle.h"
#include "ordnerwahl/waehlen.h"
#include "ordnerwahl/wechsel.h"

namespace lib {

using aufruf::Aufruf;
using aufruf::Rueckgabe;
using aufruf::ablehnen;

namespace {

// Rows must stay in byte order of name with no empty or repeated name, or the static_assert below
// fails the build; a command taking a raw body also needs an entry in roh_befehle.
constexpr Befehl tabelle[] = {
    {"beenden_bereit", Sofort{beenden::beenden_bereit}},
    {"datei_oeffnen", Aufgabe{datei_oeffnen}},
    {"datei_speichern", Spaet{datei_speichern}},
    {"extern_oeffnen", Sofort{extern_oeffnen}},
    {"ordner_aufgeben", Wechsel{ordnerwahl::ordner_aufgeben, false}},
    {"ordner_aus_liste", Geteilt{ordnerliste::ordner_aus_liste}},
    {"ordner_beobachten", Geteilt{ordner::ordner_beobachten}},
    {"ordner_hinzufuegen", DialogDannSperre{ordnerliste::ordner_hinzufuegen}},
    {"ordner_lesen", Geteilt{ordner::ordner_lesen}},
    {"ordner_liste", GeteiltSonstAnsicht{ordnerliste::ordner_liste, ordnerliste::ordner_liste_ansehen}},
    {"ordner_loeschen", Geteilt{ordner::ordner_loeschen}},
    {"ordner_merken", Geteilt{ordnerliste::ordner_merken}},
    {"ordner_mkdir", Geteilt{ordner::ordner_mkdir}},
    {"ordner_oeffnen", Exklusiv{ordnerliste::ordner_oeffnen}},
    {"ordner_readdir", Geteilt{ordner::ordner_readdir}},
    {"ordner_rename", Geteilt{ordner::ordner_rename}},
    {"ordner_rmdir", Geteilt{ordner::ordner_rmdir}},
    {"ordner_schreiben", Geteilt{ordner::ordner_schreiben}},
    {"ordner_stat", Geteilt{ordner::ordner_stat}},
    {"ordner_suchen", DialogDannSperre{ordnerliste::ordner_suchen}},
    {"ordner_umbenennen", Geteilt{ordnerliste::ordner_umbenennen}},
    {"ordner_umzug_abbrechen", SofortAblage{ordnerwahl::ordner_umzug_abbrechen}},
    {"ordner_waehlen", SpaetAblage{ordnerwahl::ordner_waehlen}},
    {"ordner_wechseln", Wechsel{ordnerwahl::ordner_wechseln, true}},
    {"ordner_wurzel", GeteiltSonstAnsicht{ordner::ordner_wurzel, ordner::ordner_wurzel_ansehen}},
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
        // The `<=` rejects a name equal to the previous one as well as a smaller one; starting
        // from an empty view, the first row only has to be non-empty.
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

// A view of the static table, valid for the whole run.
std::span<Befehl const> befehle() { return tabelle; }

namespace {

// Exactly one answer, even when a fault follows the hand-over to a dialog.
aufruf::Fertig einmal(std::function<void(Rueckgabe)> antworten) {
    // The flag is shared by every copy of the returned completion, and exchange lets only the
    // first caller, on whichever thread, pass its answer on; later calls are dropped.
    auto erledigt = std::make_shared<std::atomic<bool>>(false);
    return [erledigt, antworten = std::move(antworten)](Rueckgabe r) {
        if (!erledigt->exchange(true)) antworten(std::move(r));
    };
}

// Merges the given lambdas into one overload set for std::visit; the deduction guide below takes
// the bases from the arguments.
template <class... F>
struct Ueberladen : F... {
    using F::operator()...;
};
template <class... F>
Ueberladen(F...) -> Ueberladen<F...>;

// A late command on a worker: `f(aufruf, fertig)` answers through `fertig`.
template <class F>
void spaet_starten(schale::App& app, Aufruf aufruf, std::function<void(Rueckgabe)> antworten, F f) {
    // The answer is wrapped by einmal before the task is queued, so the command's own answer and a
    // failure report below cannot both reach the shell.
    app.arbeiter().starten([f = std::move(f), aufruf = std::move(aufruf), fertig = einmal(std::move(antworten))]() mutable {
        // The body is read here, on the thread the command runs on, never on the shell's.
        if (auto s = aufruf::argumente_lesen(aufruf); !s) return fertig(ablehnen(s.fehler()));
        // The command answers through fertig itself, so its normal return yields an empty result
        // that is ignored below.
        Rueckgabe fehler = aufruf::geschuetzt([&]() -> Rueckgabe {
            f(std::move(aufruf), fertig);
            return {};
        });
        // A failure is reported through fertig; if the command had already answered, einmal drops
        // this second answer.
        if (std::holds_alternative<aufruf::Ablehnung>(fehler)) fertig(std::move(fehler));
    });
}

// A command under the grant `G`. The request waits in the lock's queue, not
// on a worker; the command gets the grant and never asks again.
template <class G, class F>
void gesperrt_ausfuehren(ablage::Ablage& ablage, Aufruf aufruf, std::function<void(Rueckgabe)> antworten,
                         F f) {
    // The body runs once the grant is held, and whatever it returns is passed to antworten.
    ablage::unter_sperre<G, Rueckgabe>(
        ablage,
        [f, aufruf = std::move(aufruf)](G& griff) mutable -> Rueckgabe {
            // A malformed argument answers with a rejection without calling the command.
            if (auto s = aufruf::argumente_lesen(aufruf); !s) return ablehnen(s.fehler());
            // std::as_const hands the command a read-only view of the grant.
            return f(aufruf, std::as_const(griff));
        },
        std::move(antworten));
}

// Maps the exclusive grant to the shared one and every other grant to the exclusive one, for the
// retry in nach_wahl_sperren.
template <class G>
using AndererGriff = std::conditional_t<std::is_same_v<G, ablage::ExklusiverGriff>, ablage::GeteilterGriff,
                                        ablage::ExklusiverGriff>;

// After the dialog: the lock of the kind the choice needs; when what the
// command finds under it needs the other kind, that one, with the same choice.
template <class G>
void nach_wahl_sperren(ablage::Ablage& ablage, std::shared_ptr<ordner::Dialogplan const> plan,
                       std::filesystem::path wahl, aufruf::Fertig fertig) {
    // The plan and the choice are captured by value and the store by reference, so the store must
    // outlive every retry.
    ablage::unter_sperre<G, std::optional<Rueckgabe>>(
        ablage,
        [plan, wahl](G& griff) -> std::optional<Rueckgabe> {
            // Runs the plan's step for the kind of grant actually held; none means the choice
            // turned out to need the other kind.
            if constexpr (std::is_same_v<G, ablage::ExklusiverGriff>)
                return plan->exklusiv(wahl, griff);
            else
                return plan->geteilt(wahl, griff);
        },
        [&ablage, plan, wahl, fertig](std::optional<Rueckgabe> r) {
            if (r) return fertig(std::move(*r));
            // Asks again under the other kind of lock with the same plan and choice.
            nach_wahl_sperren<AndererGriff<G>>(ablage, plan, wahl, fertig);
        });
}

// No thread waits while the dialog is open, nor while the lock is asked for.
void dialog_zeigen(schale::App& app, ablage::Ablage& ablage, ordner::Dialogplan plan, aufruf::Fertig fertig) {
    // One const copy of the plan is shared by the dialog callback and every later lock request.
    auto geteilt = std::make_shared<ordner::Dialogplan const>(std::move(plan));
    ordner::ordner_dialog(app, geteilt->titel, geteilt->start,
                          [&ablage, plan = geteilt, fertig](ordner::Ordnerwahl gewaehlt) {
                              // A failed or closed dialog answers without the lock.
                              if (!gewaehlt) return fertig(ablehnen(gewaehlt.fehler()));
                              // An empty choice is a cancelled dialog and gets the answer the plan
                              // prepared for that case.
                              if (!*gewaehlt) return fertig(plan->abgebrochen);
                              std::filesystem::path const wahl = **gewaehlt;
                              // allein decides the first kind of lock; it runs protected so a
                              // failure answers a rejection instead of leaving the callback.
                              bool allein = false;
                              Rueckgabe fehler = aufruf::geschuetzt([&]() -> Rueckgabe {
                                  allein = plan->allein(wahl);
                                  return {};
                              });
                              if (std::holds_alternative<aufruf::Ablehnung>(fehler))
                                  return fertig(std::move(fehler));
                              if (allein)
                                  nach_wahl_sperren<ablage::ExklusiverGriff>(ablage, plan, wahl, fertig);
                              else
                                  nach_wahl_sperren<ablage::GeteilterGriff>(ablage, plan, wahl, fertig);
                          });
}

// The running flag, then the lock alone; the claim lets both go and answers.
void wechsel_beginnen(ablage::Ablage& ablage, bool abbrechbar, ordner::Wechselschritt schritt,
                      aufruf::Fertig fertig) {
    ablage::Wahl& wahl = ablage.wahl();
    // Only one switch at a time: when the flag is already claimed the call is refused with
    // wechsel_laeuft before any lock is asked for.
    if (!wahl.laeuft_beanspruchen()) return fertig(ablehnen(ordnerwahl::wechsel_laeuft));
    // The claim owns fertig from here on, and both the step and the completion below share it.
    auto anspruch = std::make_shared<ablage::Anspruch>(wahl, abbrechbar, std::move(fertig));
    // A cancellable switch clears the cancel flag before it waits for the lock.
    if (abbrechbar) wahl.abbrechen_zuruecksetzen();
    ablage::unter_sperre<ablage::ExklusiverGriff, std::optional<Rueckgabe>>(
        ablage,
        [anspruch, schritt = std::move(schritt)](ablage::ExklusiverGriff& griff) {
            // The claim holds the grant to the end; the step only borrows it.
            return schritt(anspruch->halten(std::move(griff)), anspruch);
        },
        [anspruch](std::optional<Rueckgabe> r) {
            // With a value the claim ends the switch and answers; with none nothing is answered
            // here, and ending is left to the step, which was handed the claim.
            if (r) anspruch->beenden(std::move(*r));
        });
}

}  // namespace

bool befehl_verteilen(schale::App& app, Aufruf aufruf, std::function<void(Rueckgabe)> antworten) {
    // Linear search over the table; the names are unique, so at most one row matches. Returning
    // false leaves the answer to the caller.
    Befehl const* befehl = nullptr;
    for (auto const& b : tabelle)
        if (b.name == aufruf.name) befehl = &b;
    if (!befehl) return false;
    // Raw bytes to a JSON command, also to one that reads no argument: refused
    // as its argument decoding refuses them, before anything runs.
    if (aufruf.roh && !roh_befehl(befehl->name)) {
        // The rejection text is the one argument decoding gives for this raw call.
        antworten(ablehnen(aufruf::Argumente(aufruf).fehler()));
        return true;
    }

    // Reads the arguments, then calls the command protected; app is captured by reference, so it
    // must outlive any queued task holding a copy.
    auto ausfuehren = [&app](Befehlsfunktion f, Aufruf& a) -> Rueckgabe {
        if (auto s = aufruf::argumente_lesen(a); !s) return ablehnen(s.fehler());
        return aufruf::geschuetzt([&] { return f(app, a); });
    };
    // The folder store's commands get the store the start-up built.
    auto mit_ablage = [&](auto weiter) {
        // The store is looked up on every call; until start-up has built it, each store command
        // answers with an internal error.
        auto gebaut = app.zustand<ablage::Ablage>();
        if (!gebaut) return antworten(ablehnen("Interner Fehler: die Ablage ist nicht eingerichtet"));
        weiter(*gebaut);
    };

    // Each row kind picks where and under which lock the command runs; the call and antworten are
    // moved into whichever path takes them.
    std::visit(
        Ueberladen{
            [&](Sofort const& b) { antworten(ausfuehren(b.f, aufruf)); },
            [&](Aufgabe const& b) {
                // Runs on a worker without the lock, and the arguments are read there too.
                app.arbeiter().starten(
                    [ausfuehren, f = b.f, aufruf = std::move(aufruf),
                     antworten = std::move(antworten)]() mutable { antworten(ausfuehren(f, aufruf)); });
            },
            [&](Spaet const& b) {
                spaet_starten(app, std::move(aufruf), std::move(antworten),
                              [&app, f = b.f](Aufruf a, aufruf::Fertig fertig) {
                                  f(app, std::move(a), std::move(fertig));
                              });
            },
            [&](SofortAblage const& b) {
                // Runs on the calling thread with the store, without the lock, and answers before
                // returning.
                mit_ablage([&](ablage::Ablage& ablage) {
                    if (auto s = aufruf::argumente_lesen(aufruf); !s) return antworten(ablehnen(s.fehler()));
                    antworten(aufruf::geschuetzt([&] { return b.f(app, ablage, aufruf); }));
                });
            },
            [&](SpaetAblage const& b) {
                mit_ablage([&](ablage::Ablage& ablage) {
                    spaet_starten(app, std::move(aufruf), std::move(antworten),
                                  [&app, &ablage, f = b.f](Aufruf a, aufruf::Fertig fertig) {
                                      f(app, ablage, std::move(a), std::move(fertig));
                                  });
                });
            },
            [&](Geteilt const& b) {
                mit_ablage([&](ablage::Ablage& ablage) {
                    gesperrt_ausfuehren<ablage::GeteilterGriff>(
                        ablage, std::move(aufruf), std::move(antworten),
                        [&app, &ablage, f = b.f](Aufruf const& a, ablage::GeteilterGriff const& g) {
                            return f(app, ablage, a, g);
                        });
                });
            },
            [&](Exklusiv const& b) {
                mit_ablage([&](ablage::Ablage& ablage) {
                    gesperrt_ausfuehren<ablage::ExklusiverGriff>(
                        ablage, std::move(aufruf), std::move(antworten),
                        [&app, &ablage, f = b.f](Aufruf const& a, ablage::ExklusiverGriff const& g) {
                            return f(app, ablage, a, g);
                        });
                });
            },
            [&](GeteiltSonstAnsicht const& b) {
                mit_ablage([&](ablage::Ablage& ablage) {
                    // While no switch runs, the command waits for a shared grant like any Geteilt
                    // row.
                    if (!ablage.wahl().laeuft())
                        return gesperrt_ausfuehren<ablage::GeteilterGriff>(
                            ablage, std::move(aufruf), std::move(antworten),
                            [&app, &ablage, f = b.f](Aufruf const& a, ablage::GeteilterGriff const& g) {
                                return f(app, ablage, a, g);
                            });
                    // A page loaded during a move needs its answer now, not at the move's end.
                    app.arbeiter().starten([&app, &ablage, f = b.ansicht, aufruf = std::move(aufruf),
                                            antworten = std::move(antworten)]() mutable {
                        // During a switch the look-only variant runs on a worker without the lock
                        // and reads its arguments there.
                        if (auto s = aufruf::argumente_lesen(aufruf); !s)
                            return antworten(ablehnen(s.fehler()));
                        antworten(aufruf::geschuetzt([&] { return f(app, ablage, aufruf); }));
                    });
                });
            },
            [&](DialogDannSperre const& b) {
                mit_ablage([&](ablage::Ablage& ablage) {
                    spaet_starten(app, std::move(aufruf), std::move(antworten),
                                  [&app, &ablage, f = b.f](Aufruf a, aufruf::Fertig fertig) {
                                      // The command either answers at once or returns the plan for
                                      // a folder dialog.
                                      auto plan = f(app, ablage, a);
                                      std::visit(Ueberladen{[&](Rueckgabe& r) { fertig(std::move(r)); },
                                                            [&](ordner::Dialogplan& p) {
                                                                // The dialog takes over fertig, and the worker
                                                                // returns while the dialog is open.
                                                                dialog_zeigen(app, ablage, std::move(p),
                                                                              fertig);
                                                            }},
                                                 plan);
                                  });
                });
            },
            [&](Wechsel const& b) {
                mit_ablage([&](ablage::Ablage& ablage) {
                    spaet_starten(
                        app, std::move(aufruf), std::move(antworten),
                        [&app, &ablage, f = b.f, abbrechbar = b.abbrechbar](Aufruf a, aufruf::Fertig fertig) {
                            // The command either answers at once or returns the step to run under
                            // the claim and the exclusive lock.
                            auto plan = f(app, ablage, a);
                            std::visit(Ueberladen{[&](Rueckgabe& r) { fertig(std::move(r)); },
                                                  [&](ordner::Wechselschritt& schritt) {
                                                      wechsel_beginnen(ablage, abbrechbar, std::move(schritt),
                                                                       fertig);
                                                  }},
                                       plan);
                        });
                });
            },
        },
        befehl->art);
    // True as soon as the name matched, even when the answer comes later from another thread.
    return true;
}

}  // namespace lib
