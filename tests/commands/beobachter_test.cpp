// The folder watcher on a real folder: quiet period, bounds, hidden names.
#include "ordner/beobachter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "support/testschale.h"
#include "support/warten.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void schreiben(fs::path const& p, std::string const& inhalt = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << inhalt;
}

// A short quiet period, so each test waits for the reports themselves.
constexpr auto ruhe = 400ms;

struct Beobachtung : ::testing::Test {
    test::Heim heim;
    test::Testschale app;
    fs::path ordner;
    fs::path beobachtet;  // where the mark goes
    int zeichen = 0;

    void SetUp() override {
        app.verwalten(std::make_shared<ordner::Beobachter>(ruhe));
        ordner = heim.pfad() / "Kurs";
        fs::create_directories(ordner);
        beobachtet = ordner;
    }
    void starten() {
        auto r = ordner::beobachter_starten(app, ordner);
        ASSERT_TRUE(r.ok()) << r.fehler();
        ASSERT_TRUE(*r);
    }
    std::vector<test::Testschale::Ereignis> meldungen() {
        std::vector<test::Testschale::Ereignis> aus;
        for (auto& e : app.ereignisse())
            if (e.name == "lorvo-ordner") aus.push_back(e);
        return aus;
    }
    // Waits until at least `anzahl` reports arrived.
    std::vector<test::Testschale::Ereignis> warten(std::size_t anzahl) {
        auto ende = std::chrono::steady_clock::now() + test::frist(10s);
        while (meldungen().size() < anzahl && std::chrono::steady_clock::now() < ende)
            std::this_thread::sleep_for(10ms);
        return meldungen();
    }
    bool ist_zeichen(std::string const& p) const { return p.rfind("zz-zeichen-", 0) == 0; }
    // Writes a visible mark and waits for the report naming it: the reports
    // after the first `ab`, up to that one. A report that is cut may hide the
    // mark (shown are only the first paths, and none past the limit are kept),
    // so after each such report a new mark goes out: a burst that a stalled
    // writer split into several reports ends all the same.
    std::vector<test::Testschale::Ereignis> berichte_bis_zum_zeichen(std::size_t ab) {
        std::string name = "zz-zeichen-" + std::to_string(++zeichen);
        schreiben(beobachtet / name);
        std::vector<test::Testschale::Ereignis> berichte;
        for (std::size_t n = ab + 1;; ++n) {
            auto ev = warten(n);
            if (ev.size() < n) {
                ADD_FAILURE() << "kein Bericht mit " << name;
                return berichte;
            }
            auto const& bericht = ev[n - 1];
            berichte.push_back(bericht);
            bool genannt = false;
            for (auto const& p : bericht.nutzlast["pfade"]) genannt = genannt || ist_zeichen(p.get<std::string>());
            if (genannt) return berichte;
            if (bericht.nutzlast["n"].get<std::size_t>() > bericht.nutzlast["pfade"].size()) {
                name = "zz-zeichen-" + std::to_string(++zeichen);
                schreiben(beobachtet / name);
            }
        }
    }
    // The paths of those reports, without the marks. Whatever was still
    // pending before the mark shows up here too.
    std::set<std::string> bis_zum_zeichen(std::size_t ab) {
        std::set<std::string> pfade;
        for (auto const& e : berichte_bis_zum_zeichen(ab))
            for (auto const& p : e.nutzlast["pfade"])
                if (!ist_zeichen(p.get<std::string>())) pfade.insert(p.get<std::string>());
        return pfade;
    }
    // The first report, then proof that no second one was pending.
    std::vector<test::Testschale::Ereignis> abwarten() {
        auto ev = warten(1);
        EXPECT_EQ(bis_zum_zeichen(1), std::set<std::string>{});
        ev.resize(std::min<std::size_t>(ev.size(), 1));
        return ev;
    }
};

TEST_F(Beobachtung, OneSaveGivesOneEventAfterTheQuietPeriod) {
    fs::create_directories(ordner / "Notizen");
    starten();
    auto vorher = std::chrono::steady_clock::now();
    schreiben(ordner / "Notizen/eins.md", "hallo");
    auto ev = abwarten();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].nutzlast.dump(), R"({"n":1,"pfade":["Notizen/eins.md"]})");
    EXPECT_GE(ev[0].zeit - vorher, ruhe);
}

TEST_F(Beobachtung, ThirtyFilesGiveNThirtyAndTheFirstTwentyInByteOrder) {
    fs::create_directories(ordner / "a");
    starten();
    std::vector<std::string> namen;
    for (int i = 0; i < 30; ++i) namen.push_back("a/f" + std::to_string(100 + i) + (i % 2 ? "_x" : "B"));
    for (int mal = 0; mal < 5; ++mal)  // the same file five times counts once
        for (auto& n : namen) schreiben(ordner / n, std::to_string(mal));
    auto ev = abwarten();
    ASSERT_EQ(ev.size(), 1u);
    std::sort(namen.begin(), namen.end());
    namen.resize(20);
    EXPECT_EQ(ev[0].nutzlast["n"], 30);
    EXPECT_EQ(ev[0].nutzlast["pfade"], aufruf::json(namen));
}

TEST_F(Beobachtung, HiddenNamesGiveNothing) {
    fs::create_directories(ordner / ".versteckt");
    starten();
    schreiben(ordner / ".lorvo-ordner.json", "{}");
    schreiben(ordner / ".lorvo-tmp-1-2", "t");
    schreiben(ordner / ".versteckt/sichtbar.txt");
    schreiben(ordner / "x/.git/HEAD");
    // Only the folder x itself is visible; everything below it is hidden.
    EXPECT_EQ(bis_zum_zeichen(0), std::set<std::string>{"x"});
}

TEST_F(Beobachtung, FoldersMadeAfterTheStartAreWatched) {
    starten();
    fs::create_directories(ordner / "neu/tief");
    abwarten();
    auto vorher = meldungen().size();
    schreiben(ordner / "neu/tief/spaet.txt");
    // Made and filled at once: the content shows although it came before the watch.
    fs::create_directories(ordner / "schnell");
    schreiben(ordner / "schnell/gleich.txt");
    auto pfade = bis_zum_zeichen(vorher);
    EXPECT_TRUE(pfade.count("neu/tief/spaet.txt")) << testing::PrintToString(pfade);
    EXPECT_TRUE(pfade.count("schnell/gleich.txt")) << testing::PrintToString(pfade);
}

TEST_F(Beobachtung, MovedFolderReportsItsNewPlace) {
    schreiben(ordner / "alt/datei.txt");
    starten();
    fs::rename(ordner / "alt", ordner / "neu");
    abwarten();
    auto vorher = meldungen().size();
    schreiben(ordner / "neu/datei.txt", "geändert");
    EXPECT_EQ(bis_zum_zeichen(vorher), std::set<std::string>{"neu/datei.txt"});
}

TEST_F(Beobachtung, ABurstOverTheLimitReportsMoreThanItShows) {
    starten();
    for (int d = 0; d < 11; ++d) {
        fs::create_directories(ordner / ("d" + std::to_string(d)));
        for (int i = 0; i < 1000; ++i) schreiben(ordner / ("d" + std::to_string(d)) / std::to_string(i));
    }
    // Unless the writer stalled past the quiet period, one report holds the
    // burst; split, the parts together still count past the limit.
    auto ev = berichte_bis_zum_zeichen(0);
    ASSERT_FALSE(ev.empty());
    std::size_t summe = 0;
    bool mehr_als_gezeigt = false;
    for (auto const& e : ev) {
        auto n = e.nutzlast["n"].get<std::size_t>();
        auto gezeigt = e.nutzlast["pfade"].size();
        EXPECT_LE(n, ordner::hoechstens_pfade);
        EXPECT_EQ(gezeigt, std::min(n, ordner::gezeigte_pfade));
        summe += n;
        mehr_als_gezeigt = mehr_als_gezeigt || n > gezeigt;
    }
    EXPECT_GE(summe, ordner::hoechstens_pfade);
    EXPECT_TRUE(mehr_als_gezeigt);
}

TEST_F(Beobachtung, ChangesWithinTheQuietPeriodKeepTheCollectionOpen) {
    starten();
    auto start = std::chrono::steady_clock::now();
    // Changes spaced at half the quiet period: one report after the last.
    for (int i = 0; i < 3; ++i) {
        if (i) std::this_thread::sleep_for(ruhe / 2);
        schreiben(ordner / ("f" + std::to_string(i)));
    }
    auto ev = abwarten();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].nutzlast["n"], 3);
    EXPECT_GE(ev[0].zeit - start, ruhe + ruhe);
}

TEST_F(Beobachtung, StartOnceStopAndStartAgain) {
    starten();
    auto zweiter = ordner::beobachter_starten(app, heim.pfad());
    ASSERT_TRUE(zweiter.ok());
    EXPECT_FALSE(*zweiter);

    // Stopping does not swallow the collection in progress.
    schreiben(ordner / "letzte.txt");
    std::this_thread::sleep_for(200ms);
    ordner::beobachter_stoppen(app);
    ASSERT_EQ(meldungen().size(), 1u);
    // Nothing watches any more: a change now is never reported, not even
    // by the next watcher.
    schreiben(ordner / "danach.txt");
    starten();
    EXPECT_EQ(bis_zum_zeichen(1), std::set<std::string>{});
}

TEST_F(Beobachtung, MissingFolderFailsAndLeavesNothingStored) {
    auto r = ordner::beobachter_starten(app, ordner / "fehlt");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.fehler().find("(os error 2)"), std::string::npos) << r.fehler();
    starten();
}

TEST_F(Beobachtung, RestartMovesARunningWatcherOnlyAndNamesItsThread) {
    fs::path anderer = heim.pfad() / "Anderer";
    fs::create_directories(anderer);
    ordner::beobachter_neu_starten(app, anderer);  // nothing running: nothing started
    EXPECT_TRUE(*ordner::beobachter_starten(app, ordner));
    ordner::beobachter_stoppen(app);

    starten();
    bool benannt = false;
    for (auto& t : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(t.path() / "comm"), name);
        benannt |= name == "lorvo-ordner-be";
    }
    EXPECT_TRUE(benannt);

    ordner::beobachter_neu_starten(app, anderer);
    beobachtet = anderer;
    schreiben(ordner / "alt.txt");
    schreiben(anderer / "neu.txt");
    auto ev = abwarten();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].nutzlast.dump(), R"({"n":1,"pfade":["neu.txt"]})");

    testing::internal::CaptureStderr();
    fs::remove_all(anderer);
    ordner::beobachter_neu_starten(app, anderer);
    std::string fehler = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fehler.rfind("Lorvo-Desktop: Beobachter auf dem neuen Ordner nicht gestartet — ", 0), 0u)
        << fehler;
    EXPECT_TRUE(*ordner::beobachter_starten(app, ordner));  // nothing was left stored
}

}  // namespace
