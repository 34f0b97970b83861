// The folder watcher on a real folder: quiet period, bounds, hidden names.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ordner/beobachter.h"
#include "support/testschale.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void schreiben(fs::path const& p, std::string const& inhalt = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << inhalt;
}

struct Beobachtung : ::testing::Test {
    test::Heim heim;
    test::Testschale app;
    fs::path ordner;

    void SetUp() override {
        app.verwalten(std::make_shared<ordner::Beobachter>());
        ordner = heim.pfad() / "Kurs";
        fs::create_directories(ordner);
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
    // Waits for the first report, then long enough that a second would show.
    std::vector<test::Testschale::Ereignis> abwarten() {
        app.warte_auf_ereignis("lorvo-ordner", 10s);
        std::this_thread::sleep_for(1500ms);
        return meldungen();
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
    EXPECT_GE(ev[0].zeit - vorher, std::chrono::milliseconds(ordner::ruhe_ms));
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
    std::this_thread::sleep_for(2500ms);
    auto ev = meldungen();
    // Only the folder x itself is visible; everything below it is hidden.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].nutzlast.dump(), R"({"n":1,"pfade":["x"]})");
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
    std::this_thread::sleep_for(2500ms);
    auto ev = meldungen();
    ASSERT_EQ(ev.size(), vorher + 1);
    auto pfade = ev.back().nutzlast["pfade"];
    EXPECT_NE(std::find(pfade.begin(), pfade.end(), "neu/tief/spaet.txt"), pfade.end()) << pfade.dump();
    EXPECT_NE(std::find(pfade.begin(), pfade.end(), "schnell/gleich.txt"), pfade.end()) << pfade.dump();
}

TEST_F(Beobachtung, MovedFolderReportsItsNewPlace) {
    schreiben(ordner / "alt/datei.txt");
    starten();
    fs::rename(ordner / "alt", ordner / "neu");
    abwarten();
    auto vorher = meldungen().size();
    schreiben(ordner / "neu/datei.txt", "geändert");
    std::this_thread::sleep_for(2500ms);
    auto ev = meldungen();
    ASSERT_EQ(ev.size(), vorher + 1);
    EXPECT_EQ(ev.back().nutzlast.dump(), R"({"n":1,"pfade":["neu/datei.txt"]})");
}

TEST_F(Beobachtung, ABurstOverTheLimitReportsMoreThanItShows) {
    starten();
    for (int d = 0; d < 11; ++d) {
        fs::create_directories(ordner / ("d" + std::to_string(d)));
        for (int i = 0; i < 1000; ++i) schreiben(ordner / ("d" + std::to_string(d)) / std::to_string(i));
    }
    auto ev = abwarten();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].nutzlast["n"], ordner::hoechstens_pfade);
    EXPECT_EQ(ev[0].nutzlast["pfade"].size(), ordner::gezeigte_pfade);
}

TEST_F(Beobachtung, ChangesWithinTheQuietPeriodKeepTheCollectionOpen) {
    starten();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        schreiben(ordner / ("f" + std::to_string(i)));
        std::this_thread::sleep_for(800ms);
    }
    auto ev = abwarten();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].nutzlast["n"], 3);
    EXPECT_GE(ev[0].zeit - start, 1600ms + std::chrono::milliseconds(ordner::ruhe_ms));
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
    schreiben(ordner / "danach.txt");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(meldungen().size(), 1u);

    starten();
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
    schreiben(ordner / "alt.txt");
    schreiben(anderer / "neu.txt");
    auto ev = abwarten();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].nutzlast.dump(), R"({"n":1,"pfade":["neu.txt"]})");

    testing::internal::CaptureStderr();
    fs::remove_all(anderer);
    ordner::beobachter_neu_starten(app, anderer);
    std::string fehler = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fehler.rfind("Lorvo-Desktop: Beobachter auf dem neuen Ordner nicht gestartet — ", 0), 0u) << fehler;
    EXPECT_TRUE(*ordner::beobachter_starten(app, ordner));  // nothing was left stored
}

}  // namespace
