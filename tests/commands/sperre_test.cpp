// Commands waiting for the switch lock hold no worker thread.
#include "ablage/sperre.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "ablage/wahl.h"
#include "aufruf/fertig.h"
#include "lib/befehl.h"
#include "ordnerliste/befehle.h"
#include "support/ablage.h"
#include "support/griff.h"
#include "support/ordner_fixture.h"
#include "support/warten.h"

namespace {

using namespace std::chrono_literals;
using aufruf::json;
namespace fs = std::filesystem;

struct Sperre : test::FrischesKonto {
    std::shared_ptr<std::atomic<int>> doppelt = std::make_shared<std::atomic<int>>(0);  // second answers of one call

    // Dispatched without waiting for the answer.
    std::future<aufruf::Rueckgabe> schicken(std::string name, json argumente) {
        auto versprechen = std::make_shared<std::promise<aufruf::Rueckgabe>>();
        auto zukunft = versprechen->get_future();
        aufruf::Aufruf a;
        a.name = std::move(name);
        a.argumente = std::move(argumente);
        a.kopf["content-type"] = "application/json";
        auto beantwortet = std::make_shared<std::atomic<bool>>(false);
        EXPECT_TRUE(lib::befehl_verteilen(*app, std::move(a),
                                          [versprechen, beantwortet, doppelt = doppelt](aufruf::Rueckgabe r) {
                                              if (beantwortet->exchange(true)) return void(++*doppelt);
                                              versprechen->set_value(std::move(r));
                                          }));
        return zukunft;
    }
};

TEST_F(Sperre, CommandsWithoutTheLockAnswerWhileItIsHeld) {
    starten();
    ASSERT_EQ(rufen("ordner_wurzel")["erreichbar"], true);
    auto sperre = &test::ablage_von(*app).sperre();
    auto gehalten = test::halten(*sperre, true);  // held exclusively, as during a move

    // More file commands than the pool has threads.
    unsigned const anzahl = std::max(40u, 4 * std::thread::hardware_concurrency() + 8);
    std::vector<std::future<aufruf::Rueckgabe>> warten;
    for (unsigned i = 0; i < anzahl; ++i) warten.push_back(schicken("ordner_stat", {{"path", ""}}));
    auto oeffnen = schicken("ordner_oeffnen", {{"id", "konto"}});

    auto waehlen = schicken("ordner_waehlen", {{"name", "Neu"}});
    bool beantwortet = waehlen.wait_for(test::frist(30s)) == std::future_status::ready;
    EXPECT_TRUE(beantwortet) << "ordner_waehlen waited behind the lock";
    EXPECT_EQ(warten.front().wait_for(0s), std::future_status::timeout);  // still behind the lock
    gehalten.loslassen();

    if (beantwortet) {
        EXPECT_EQ(test::als_json(waehlen.get())["befund"]["pfad"], (doku / "Neu").string());
    }
    for (auto& w : warten) EXPECT_EQ(test::ausgang(w.get()), "ok");
    EXPECT_EQ(test::als_json(oeffnen.get())["ok"], true);
}

// A table row that names less than its command needs cannot be written: a
// command that needs the lock alone takes the exclusive grant, which a shared
// one never becomes, so it cannot wait behind a grant its caller holds.
static_assert(!std::is_convertible_v<ablage::GeteilterGriff, ablage::ExklusiverGriff>);
static_assert(!std::is_convertible_v<ablage::GeteilterGriff const&, ablage::ExklusiverGriff const&>);
static_assert(!std::is_invocable_v<decltype(&ordnerliste::ordner_oeffnen), schale::App&, ablage::Ablage&,
                                   aufruf::Aufruf const&, ablage::GeteilterGriff const&>);
static_assert(std::is_invocable_v<decltype(&ordnerliste::ordner_oeffnen), schale::App&, ablage::Ablage&,
                                   aufruf::Aufruf const&, ablage::ExklusiverGriff const&>);
// The exclusive grant serves wherever a shared one is needed.
static_assert(std::is_invocable_v<decltype(&ordnerliste::ordner_zeigen), schale::App&, ablage::Ablage&,
                                   aufruf::Aufruf const&, ablage::ExklusiverGriff const&>);
static_assert(!std::is_constructible_v<lib::Geteilt, decltype(&ordnerliste::ordner_oeffnen)>);
// Only the lock makes a grant: none can be made empty, beside it.
static_assert(!std::is_default_constructible_v<ablage::GeteilterGriff>);
static_assert(!std::is_default_constructible_v<ablage::ExklusiverGriff>);

// Code that needs the lock and is handed a grant already let go fails at
// once, through the dispatcher as a rejection, not a hang.
TEST_F(Sperre, ACommandGivenNoGrantFailsAtOnce) {
    starten();
    aufruf::Aufruf a;
    a.name = "ordner_oeffnen";
    a.argumente = json{{"id", "konto"}};
    ablage::Ablage& ablage = test::ablage_von(*app);
    std::optional<ablage::ExklusiverGriff> genommen;
    ablage.sperre().anfordern<ablage::ExklusiverGriff>(
        [&](ablage::ExklusiverGriff g) { genommen = std::move(g); });
    ASSERT_TRUE(genommen);
    ablage::ExklusiverGriff keiner = *genommen;
    genommen.reset();
    keiner.loslassen();
    auto lauf = std::async(std::launch::async, [&] { return ordnerliste::ordner_oeffnen(*app, ablage, a, keiner); });
    ASSERT_EQ(lauf.wait_for(test::frist(10s)), std::future_status::ready) << "the command waited for a lock";
    EXPECT_THROW(lauf.get(), std::logic_error);
    EXPECT_EQ(test::als_ablehnung(aufruf::geschuetzt([&] { return ordnerliste::ordner_oeffnen(*app, ablage, a, keiner); })),
              "Interner Fehler: Sperre nicht gehalten");
}

// A command of the folder store that arrives before the set-up built the
// store is refused, whatever kind its row is; the process goes on.
TEST_F(Sperre, StoreCommandsBeforeTheStoreIsBuiltAreRefused) {
    test::Testschale ohne;  // no set-up ran
    for (char const* name : {"ordner_stat", "ordner_oeffnen", "ordner_umzug_abbrechen", "ordner_wurzel"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::als_ablehnung(ohne.rufen(name, {{"id", "konto"}, {"path", ""}})),
                  "Interner Fehler: die Ablage ist nicht eingerichtet");
    }
}

// Who keeps the lock while the folder commands queue up behind it.
enum class Halter {
    test,    // taken through the app's state; a switch command may wait behind the test
    umzug,   // a switch that holds it through its move (the move itself kept waiting)
};

struct Fall {
    char const* name;
    Halter halter;
    std::string_view wechsel;  // the switch command among the waiters, or empty
    bool kurs_offen;      // the searched entry is the open one: each search takes the lock alone
};

void PrintTo(Fall const& f, std::ostream* os) { *os << f.name; }

struct SperreWarten : Sperre, ::testing::WithParamInterface<Fall> {};

// Waiting for the lock holds no worker: with more waiters of every kind than
// the pool has threads, a command without the lock still answers, and each
// waiter answers once after the release.
TEST_P(SperreWarten, WaitersHoldNoWorker) {
    Fall const& fall = GetParam();
    starten();
    ASSERT_EQ(rufen("ordner_wurzel")["erreichbar"], true);
    fs::path const kurs = doku / "Kurs";
    fs::create_directories(kurs);
    app->dialog_antwort({kurs, {}});
    json hinzu = rufen("ordner_hinzufuegen", {{"weg", "vorhanden"}});
    ASSERT_TRUE(hinzu.contains("eintrag")) << hinzu.dump();
    std::string const id = hinzu["eintrag"]["id"];
    std::uint64_t epoche = 1;
    if (fall.kurs_offen) {
        ASSERT_EQ(rufen("ordner_oeffnen", {{"id", id}})["epoche"], 2);
        epoche = 2;
    }
    json wahl;
    if (fall.wechsel == "ordner_wechseln") {
        wahl = rufen("ordner_waehlen", {{"name", "Neu"}});
        ASSERT_TRUE(wahl.contains("token")) << wahl.dump();
    }

    auto sperre = &test::ablage_von(*app).sperre();
    auto staat = &test::ablage_von(*app).wahl();
    std::promise<void> los;
    std::shared_future<void> los_gemeinsam = los.get_future().share();
    bool losgelassen = false;
    std::optional<ablage::GeteilterGriff> gehalten;
    auto loslassen = [&] {
        if (losgelassen) return;
        losgelassen = true;
        if (fall.halter == Halter::test) {
            if (gehalten) gehalten->loslassen();
        } else {
            los.set_value();
        }
    };
    // A failed assertion must not leave the app's threads waiting for ever.
    std::shared_ptr<void> zum_schluss(nullptr, [&](void*) { loslassen(); });
    if (fall.halter == Halter::test) {
        gehalten = test::halten(*sperre, true);
    } else {
        // Every thread of the blocking pool busy: the move waits there, the switch holds the lock.
        for (int i = 0; i < 64; ++i) app->blockierend().starten([los_gemeinsam] { los_gemeinsam.wait(); });
    }

    std::optional<std::future<aufruf::Rueckgabe>> wechsel;
    if (!fall.wechsel.empty()) {
        json args = fall.wechsel == "ordner_wechseln"
                        ? json{{"token", wahl["token"]}, {"bestaetigt", "umzug"}}
                        : json{{"bestaetigt", "aufgeben"}};
        wechsel = schicken(std::string(fall.wechsel), args);
        test::warten_bis([&] { return staat->laeuft(); });
        ASSERT_TRUE(staat->laeuft());
        if (fall.halter == Halter::umzug) {
            // The target's marker says "umzug" once the switch has the lock and hands the move over.
            test::warten_bis([&] { return fs::exists(doku / "Neu" / ".lorvo-ordner.json"); });
            ASSERT_TRUE(fs::exists(doku / "Neu" / ".lorvo-ordner.json"));
        }
    }

    // More waiters of each kind than the pool has threads; their dialogs answer at once.
    unsigned const anzahl = std::max(40u, 4 * std::thread::hardware_concurrency() + 8);
    for (unsigned i = 0; i < 2 * anzahl; ++i) app->dialog_antwort({kurs, {}});
    std::vector<std::future<aufruf::Rueckgabe>> hinzufuegen, suchen;
    for (unsigned i = 0; i < anzahl; ++i) {
        hinzufuegen.push_back(schicken("ordner_hinzufuegen", {{"weg", "vorhanden"}}));
        suchen.push_back(schicken("ordner_suchen", {{"id", id}}));
    }

    std::vector<std::future<aufruf::Rueckgabe>> frei;
    for (unsigned i = 0; i < anzahl; ++i) frei.push_back(schicken("ordner_waehlen", {{"name", "Frei"}}));
    bool alle = true;
    for (auto& f : frei) alle = alle && f.wait_for(test::frist(30s)) == std::future_status::ready;
    EXPECT_TRUE(alle) << "ordner_waehlen waited behind the lock";
    EXPECT_EQ(hinzufuegen.back().wait_for(0s), std::future_status::timeout);  // still behind the lock
    EXPECT_EQ(suchen.back().wait_for(0s), std::future_status::timeout);
    if (wechsel) {
        EXPECT_EQ(wechsel->wait_for(0s), std::future_status::timeout);
    }
    loslassen();
    if (!alle) {
        for (auto& f : frei) f.wait();
        return;
    }

    if (wechsel) {
        json w = test::als_json(wechsel->get());
        if (fall.wechsel == "ordner_wechseln") {
            EXPECT_EQ(w["ok"], true) << w.dump();
            EXPECT_EQ(w["pfad"], (doku / "Neu").string());
        } else {
            EXPECT_EQ(w, json({{"ok", false},
                               {"fehler", "Es ist kein eigener Ordner gewählt — Lorvo arbeitet schon in der Vorgabe."}}));
        }
    }
    for (auto& f : frei) {
        auto r = f.get();
        if (!fall.wechsel.empty()) {
            EXPECT_EQ(test::ausgang(r), "Ein Ordnerwechsel läuft gerade");
        }
    }
    for (auto& f : hinzufuegen) {
        json a = test::als_json(f.get());
        EXPECT_TRUE(a.contains("abgelehnt")) << a.dump();  // the folder is listed already
    }
    for (auto& f : suchen) {
        json a = test::als_json(f.get());
        EXPECT_EQ(a["eintrag"]["ort"], kurs.string()) << a.dump();
    }
    // The open entry found where it already lies switches nothing, however
    // many searches waited for the exclusive lock.
    EXPECT_EQ(rufen("ordner_liste")["epoche"], epoche);
    EXPECT_EQ(doppelt->load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, SperreWarten,
    ::testing::Values(Fall{"SwitchWaitsForTheHeldLock", Halter::test, "ordner_wechseln", false},
                      Fall{"GiveUpWaitsForTheHeldLock", Halter::test, "ordner_aufgeben", false},
                      Fall{"SwitchHoldsItThroughItsMove", Halter::umzug, "ordner_wechseln", false},
                      Fall{"SearchesOfTheOpenEntryWaitAlone", Halter::test, "", true}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
