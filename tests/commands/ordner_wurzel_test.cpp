// ordner_wurzel and ordner_umzug_abbrechen through the real command handler.
#include <gtest/gtest.h>

#include <fstream>
#include <atomic>
#include <functional>
#include <future>

#include "lib/start.h"
#include "ablage/liste.h"
#include "ablage/marke.h"
#include "ablage/sperre.h"
#include "ablage/wahl.h"
#include "support/griff.h"
#include "support/testschale.h"
#include "support/ablage.h"
#include "support/warten.h"

namespace {

namespace fs = std::filesystem;
using aufruf::json;

// Fixture for the ordner_wurzel tests: each test gets its own home directory (heim) and test shell
// (app), and nothing is set up until a test calls lib::einrichten, so files written with legen
// beforehand are what the set-up reads.
struct Wurzel : ::testing::Test {
    test::Heim heim;
    test::Testschale app;
    // Canonical form of the home path, because the answer's pfad and konto.pfad are compared
    // against paths built from it, while its vorgabe field is compared against the uncanonical
    // heim.dokumente() path.
    fs::path echt = fs::canonical(heim.pfad());
    fs::path vorgabe = echt / "Documents" / "Lorvo";

    // Writes a config file into the home's config directory; the directory is created first
    // because an ofstream to a missing directory just fails without any error.
    void legen(std::string const& name, std::string const& text) {
        fs::create_directories(heim.konfig());
        std::ofstream(heim.konfig() / name) << text;
    }
    // Gives a folder a marker file with status "liste" and the given id, the form a folder added
    // to the list carries.
    static void markieren(fs::path const& ordner, std::string const& id) {
        fs::create_directories(ordner);
        std::ofstream(ordner / ablage::marken_name) << R"({"v":1,"status":"liste","am":1,"id":")" + id + R"("})";
    }
    // Calls ordner_wurzel without arguments and returns its answer parsed as JSON, so tests can
    // compare whole dumps or single fields.
    json rufen() {
        return test::als_json(app.rufen("ordner_wurzel"));
    }
    // A stored move record whose target /nirgends/Kurs does not exist; the answer must echo it
    // byte for byte inside vermerke.
    static std::string const vermerk;
};

std::string const Wurzel::vermerk =
    R"({"nr":1,"art":"umzug","von":"/alt","nach":"/nirgends/Kurs","am":2,"kopiert":3,"gleich":0,"bytes":9,"umbenannt":[{"von":"a","nach":"a-2"}]})";

// With no config at all, set-up creates the default folder, reports it as reachable and unchosen,
// and leaves a marker with status "aktiv" and angelegt set.
TEST_F(Wurzel, FirstStartCreatesTheDefaultFolder) {
    ASSERT_TRUE(lib::einrichten(app));
    json a = rufen();
    EXPECT_EQ(a.dump(), R"({"pfad":")" + vorgabe.string() + R"(","vorgabe":")" + (heim.dokumente() / "Lorvo").string() +
                            R"(","gewaehlt":false,"erreichbar":true,"fehler":null,"vermerke":[],"laeuft":false,)"
                            R"("verlassen":[],"aktiv":{"id":"konto","art":"konto","name":"Lorvo"},"epoche":1,)"
                            R"("konto":{"pfad":")" +
                            vorgabe.string() + R"(","erreichbar":true}})");
    auto m = ablage::marke_lesen(vorgabe);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, "aktiv");
    EXPECT_TRUE(m->angelegt);
}

// The config names a chosen root that does not exist: the answer reports it as unreachable with an
// error text, and set-up must not create the default folder in its place.
TEST_F(Wurzel, MissingChosenFolderIsReportedNotReplaced) {
    fs::path zurueck = echt / "Zurueck";
    fs::create_directories(zurueck);
    // An empty marker is enough here: a left folder's "da" flag only depends on whether the folder
    // exists, true for zurueck and false for /weg.
    std::ofstream(zurueck / ablage::marken_name) << "{}";
    legen("ordner.json", R"({"v":1,"wurzel":"/nirgends/Kurs","vermerke":[)" + vermerk +
                             R"(],"verlassen":[{"pfad":")" + zurueck.string() + R"(","am":5},{"pfad":"/weg","am":6}]})");
    ASSERT_TRUE(lib::einrichten(app));
    json a = rufen();
    EXPECT_EQ(a.dump(), R"({"pfad":"/nirgends/Kurs","vorgabe":")" + (heim.dokumente() / "Lorvo").string() +
                            R"(","gewaehlt":true,"erreichbar":false,)"
                            R"("fehler":"Der gewählte Ordner ist nicht erreichbar: /nirgends/Kurs","vermerke":[)" +
                            vermerk + R"(],"laeuft":false,"verlassen":[{"pfad":")" + zurueck.string() +
                            R"(","am":5,"da":true},{"pfad":"/weg","am":6,"da":false}],)"
                            R"("aktiv":{"id":"konto","art":"konto","name":"Kurs"},"epoche":1,)"
                            R"("konto":{"pfad":"/nirgends/Kurs","erreichbar":false}})");
    EXPECT_FALSE(fs::exists(heim.dokumente() / "Lorvo"));
}

// When the list's active entry is a local folder, the answer describes that folder, leaves
// vermerke and verlassen empty although the config holds them, and still reports the account
// folder under konto.
TEST_F(Wurzel, OpenLocalFolderHidesTheAccountHistory) {
    fs::path mathe = echt / "Kurse" / "Mathe";
    markieren(mathe, "o0123456789");
    legen("ordner.json", R"({"v":1,"wurzel":null,"vermerke":[)" + vermerk + R"(],"verlassen":[{"pfad":"/weg","am":6}]})");
    legen("ordnerliste.json", R"({"v":1,"aktiv":"o0123456789","ordner":[{"id":"konto","art":"konto","angelegt":1},)"
                              R"({"id":"o0123456789","art":"lokal","name":"Mathe","pfad":")" +
                                  mathe.string() + R"(","angelegt":2}]})");
    ASSERT_TRUE(lib::einrichten(app));
    json a = rufen();
    EXPECT_EQ(a["pfad"], mathe.string());
    EXPECT_EQ(a["erreichbar"], true);
    EXPECT_EQ(a["vermerke"], json::array());
    EXPECT_EQ(a["verlassen"], json::array());
    EXPECT_EQ(a["aktiv"].dump(), R"({"id":"o0123456789","art":"lokal","name":"Mathe"})");
    EXPECT_EQ(a["konto"].dump(), R"({"pfad":")" + vorgabe.string() + R"(","erreichbar":true})");

    // Unreachable: the stored path and the entry's text, never the account folder.
    fs::remove_all(echt / "Kurse");
    a = rufen();
    EXPECT_EQ(a["pfad"], mathe.string());
    EXPECT_EQ(a["erreichbar"], false);
    EXPECT_EQ(a["fehler"], "Der Lorvo-Ordner „Mathe“ ist nicht erreichbar: " + mathe.string());
    EXPECT_EQ(a["aktiv"]["art"], "lokal");
}

// ordner_umzug_abbrechen answers whether a switch is running; with none it answers false and
// leaves the cancel flag unset.
TEST_F(Wurzel, RunningSwitchIsReportedAndCanBeAskedToStop) {
    ASSERT_TRUE(lib::einrichten(app));
    auto wahl = &test::ablage_von(app).wahl();
    EXPECT_EQ(test::als_json(app.rufen("ordner_umzug_abbrechen")), false);
    EXPECT_FALSE(wahl->abbrechen().load());

    wahl->laeuft_beanspruchen();  // as a running switch holds it
    EXPECT_EQ(rufen()["laeuft"], true);
    // Once a switch holds the running claim, the request answers true and sets the flag; asking a
    // second time still answers true and the flag stays set.
    EXPECT_EQ(test::als_json(app.rufen("ordner_umzug_abbrechen")), true);
    EXPECT_TRUE(wahl->abbrechen().load());
    EXPECT_EQ(test::als_json(app.rufen("ordner_umzug_abbrechen")), true);
    // Releases the claim, so it does not outlast the test.
    wahl->laeuft_freigeben();
}

// With the switch lock held exclusively but no switch claimed as running, ordner_wurzel blocks
// until the lock is released, while a cancel request answers at once.
TEST_F(Wurzel, WaitsForAnExclusiveSwitch) {
    ASSERT_TRUE(lib::einrichten(app));
    auto sperre = &test::ablage_von(app).sperre();
    // halten(..., true) takes the lock exclusively; the returned guard gives it up with loslassen.
    auto exklusiv = test::halten(*sperre, true);
    auto antwort = std::async(std::launch::async, [&] { return app.rufen("ordner_wurzel"); });
    // Still pending after 100 ms counts as waiting for the lock.
    EXPECT_EQ(antwort.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // The cancel request gets through while the lock is held.
    EXPECT_EQ(test::als_json(app.rufen("ordner_umzug_abbrechen")), false);
    exklusiv.loslassen();
    // Only after the release does the pending answer arrive, and it is a normal full answer.
    EXPECT_EQ(test::als_json(antwort.get())["erreichbar"], true);
}

// A page that loads during a move learns of it at once, not when the move ends.
TEST_F(Wurzel, AnswersAtOnceWhileASwitchRuns) {
    // Holding both the exclusive lock and the running claim must not block the answer; the epoch
    // stays 1, as nothing has switched yet.
    ASSERT_TRUE(lib::einrichten(app));
    auto sperre = &test::ablage_von(app).sperre();
    auto wahl = &test::ablage_von(app).wahl();
    auto exklusiv = test::halten(*sperre, true);
    wahl->laeuft_beanspruchen();  // as ordner_wechseln holds both through its move
    auto antwort = std::async(std::launch::async, [&] { return app.rufen("ordner_wurzel"); });
    ASSERT_EQ(antwort.wait_for(test::frist(std::chrono::seconds(10))), std::future_status::ready);
    json a = test::als_json(antwort.get());
    EXPECT_EQ(a["laeuft"], true);
    EXPECT_EQ(a["erreichbar"], true);
    EXPECT_EQ(a["epoche"], 1);
    wahl->laeuft_freigeben();
}

// Runs a step at one chosen lookup of a known folder: the answer makes such
// lookups between its reads, so a step there lands in the middle of it.
struct Einhaken : test::Testschale {
    // Mutable because the overridden lookup is const; pre-incremented, so the first lookup counts
    // as 1.
    mutable std::atomic<int> zaehler{0};
    // -1 never matches, because the counter only counts up from 0.
    std::atomic<int> bei{-1};
    std::function<void()> schritt;
    std::optional<schale::Pfad> bekannter_ordner(schale::BekannterOrdner art) const override {
        if (++zaehler == bei.load() && schritt) schritt();
        return schale::App::bekannter_ordner(art);
    }
};

// While a switch runs the answer comes without the switch lock; an opening
// that lands between its reads still shows wholly or not at all, so the page
// never gets the old folder with the new epoch.
TEST_F(Wurzel, AnAnswerWithoutTheLockDescribesOneState) {
    fs::path mathe = echt / "Kurse" / "Mathe";
    markieren(mathe, "o0123456789");
    legen("ordnerliste.json", R"({"v":1,"aktiv":"o0123456789","ordner":[{"id":"konto","art":"konto","angelegt":1},)"
                              R"({"id":"o0123456789","art":"lokal","name":"Mathe","pfad":")" +
                                  mathe.string() + R"(","angelegt":2}]})");
    Einhaken schale;
    ASSERT_TRUE(lib::einrichten(schale));
    auto wahl = &test::ablage_von(schale).wahl();
    auto liste = &test::ablage_von(schale).liste();
    // With a switch claimed as running, ordner_wurzel answers without taking the switch lock,
    // which is the path under test.
    wahl->laeuft_beanspruchen();  // a switch waits behind the opening
    for (int bei = 1; bei <= 6; ++bei) {
        SCOPED_TRACE("the opening lands at lookup " + std::to_string(bei));
        // Read again each round, because restoring Mathe at the end of a round raises the epoch
        // again.
        std::uint64_t const vorher = liste->epoche();
        std::future<aufruf::Rueckgabe> oeffnen;
        schale.schritt = [&] {
            // The opening runs on its own thread; the 2 s wait bounds the step, so an answer that
            // holds the list meanwhile is only delayed, not stuck.
            oeffnen = std::async(std::launch::async, [&] { return schale.rufen("ordner_oeffnen", {{"id", "konto"}}); });
            // An answer that holds the list meanwhile keeps the opening out until it is done.
            oeffnen.wait_for(std::chrono::seconds(2));
        };
        // Counted from the current total, so the step lands on the bei-th lookup of this very
        // call.
        schale.bei = schale.zaehler.load() + bei;
        json a = test::als_json(schale.rufen("ordner_wurzel"));
        // Disarmed, so later lookups by the opening or the reset do not run the step again.
        schale.bei = -1;
        // If the answer made fewer than bei lookups, the step never ran; the opening then runs
        // deferred here, so every round still switches once.
        if (!oeffnen.valid()) oeffnen = std::async(std::launch::deferred, [&] { return schale.rufen("ordner_oeffnen", {{"id", "konto"}}); });
        ASSERT_EQ(test::als_json(oeffnen.get())["ok"], true);
        EXPECT_EQ(a["laeuft"], true);
        if (a["epoche"] == vorher) {
            EXPECT_EQ(a["aktiv"]["id"], "o0123456789") << a.dump();
            EXPECT_EQ(a["pfad"], mathe.string()) << a.dump();
        } else {
            EXPECT_EQ(a["epoche"], vorher + 1) << a.dump();
            EXPECT_EQ(a["aktiv"]["id"], "konto") << a.dump();
            EXPECT_EQ(a["pfad"], vorgabe.string()) << a.dump();
        }
        // Makes Mathe the open entry again, so every round starts from the same list.
        ASSERT_EQ(test::als_json(schale.rufen("ordner_oeffnen", {{"id", "o0123456789"}}))["ok"], true);
    }
    wahl->laeuft_freigeben();
}

// Without HOME there is no default folder, and ordner_wurzel is refused with a text naming the
// variable; the fixture's Heim restores HOME afterwards.
TEST_F(Wurzel, FailsWithoutADefaultFolder) {
    unsetenv("HOME");
    ASSERT_TRUE(lib::einrichten(app));
    EXPECT_EQ(test::als_ablehnung(app.rufen("ordner_wurzel")), "Der Profilordner ist unbekannt (HOME ist nicht gesetzt)");
}

}  // namespace
