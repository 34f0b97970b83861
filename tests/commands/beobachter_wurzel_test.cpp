// The watcher of the open folder through `ordner_beobachten`, when the folder
// itself goes away, when names hold a backslash, and when the system runs out
// of watches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "ordner/beobachter.h"
#include "support/ordner_fixture.h"
#include "support/prozess.h"
#include "support/warten.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using aufruf::json;

struct WurzelBeobachtung : test::OffenerOrdner {
    json beobachten() { return test::als_json(rufen("ordner_beobachten", json::object())); }

    // Reports that arrived after the first `ab` events, waiting at most `frist`
    // for the first one and then a quiet period for any that follow.
    std::vector<json> berichte_ab(std::size_t ab, std::chrono::milliseconds frist = 5s) {
        auto ende = std::chrono::steady_clock::now() + test::frist(frist);
        std::vector<json> aus;
        while (aus.empty() && std::chrono::steady_clock::now() < ende) {
            std::this_thread::sleep_for(50ms);
            aus = berichte(ab);
        }
        if (!aus.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ordner::ruhe_ms + 300));
            aus = berichte(ab);
        }
        return aus;
    }
    std::vector<json> berichte(std::size_t ab) {
        std::vector<json> aus;
        auto ev = app.ereignisse();
        for (std::size_t i = ab; i < ev.size(); ++i)
            if (ev[i].name == "lorvo-ordner") aus.push_back(json::parse(ev[i].nutzlast.dump()));
        return aus;
    }
    static bool abgeschnitten(json const& b) { return b["n"].get<std::size_t>() > b["pfade"].size(); }
};

TEST_F(WurzelBeobachtung, AFolderThatGoesAwayIsReportedAndWatchedAfresh) {
    struct Fall {
        char const* name;
        void (*weg)(fs::path const&);
    };
    Fall const faelle[] = {
        {"renamed away", [](fs::path const& w) { fs::rename(w, w.string() + "-alt"); }},
        {"deleted", [](fs::path const& w) { fs::remove_all(w); }},
    };
    for (auto const& fall : faelle) {
        SCOPED_TRACE(fall.name);
        ASSERT_EQ(beobachten()["neu"], true);
        auto vorher = app.ereignisse().size();
        test::schreiben(wurzel / "vorher.md", "v");
        ASSERT_EQ(berichte_ab(vorher).size(), 1u);

        vorher = app.ereignisse().size();
        fall.weg(wurzel);
        auto weg = berichte_ab(vorher);
        ASSERT_EQ(weg.size(), 1u);
        EXPECT_TRUE(abgeschnitten(weg[0])) << weg[0].dump();

        // Made again, as a sync client or the user would.
        fs::create_directories(wurzel);
        auto antwort = beobachten();
        EXPECT_EQ(antwort["neu"], true) << antwort.dump();
        EXPECT_EQ(antwort["pfad"], wurzel.string());
        vorher = app.ereignisse().size();
        test::schreiben(wurzel / "danach.md", "d");
        auto danach = berichte_ab(vorher);
        ASSERT_EQ(danach.size(), 1u);
        EXPECT_EQ(danach[0].dump(), R"({"n":1,"pfade":["danach.md"]})");
        EXPECT_EQ(beobachten()["neu"], false);

        ordner::beobachter_stoppen(app);
        fs::remove_all(wurzel.string() + "-alt");
    }
}

TEST_F(WurzelBeobachtung, ABackslashIsPartOfTheName) {
    ASSERT_EQ(beobachten()["neu"], true);
    fs::create_directories(wurzel / "a");
    auto vorher = app.ereignisse().size();
    test::schreiben(wurzel / "a\\b.txt", "x");
    test::schreiben(wurzel / "a/c\\d.txt", "y");
    auto ev = berichte_ab(vorher);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].dump(), R"({"n":3,"pfade":["a","a/c\\d.txt","a\\b.txt"]})");
}

// The limit of inotify watches is lowered in a user namespace of its own, so
// the machine's limit stays as it is: the test runs itself once more in there.
constexpr char const* im_namensraum = "LORVO_TEST_WATCH_GRENZE";

// With its error output, which says why the namespace could not be made.
std::string ausgabe_von(std::string const& befehl, int& status) { return test::ausgabe(befehl + " 2>&1", status); }

// Watches held by this process: one "inotify wd:" line each in fdinfo.
std::size_t watches_in_gebrauch() {
    std::size_t n = 0;
    for (auto const& fd : fs::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream info(fd.path());
        for (std::string zeile; std::getline(info, zeile);) n += zeile.rfind("inotify wd:", 0) == 0;
    }
    return n;
}

TEST_F(WurzelBeobachtung, AFolderThatGetsNoWatchMakesThePageReadAgain) {
    auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string const name = std::string(info->test_suite_name()) + "." + info->name();
    if (!std::getenv(im_namensraum)) {
        int status = 0;
        ausgabe_von("unshare -Ur sh -c 'echo 7 > /proc/sys/user/max_inotify_watches'", status);
        if (status != 0) GTEST_SKIP() << "no user namespace with its own inotify limit on this machine";
        std::string selbst = fs::read_symlink("/proc/self/exe").string();
        std::string aus = ausgabe_von(
            std::string("env ") + im_namensraum + "=1 unshare -Ur '" + selbst + "' --gtest_filter=" + name,
            status);
        EXPECT_EQ(status, 0) << aus;
        EXPECT_NE(aus.find("[  PASSED  ] 1 test"), std::string::npos) << aus;
        return;
    }

    // Room for exactly one more watch, the root's: its sub-folder gets none.
    fs::create_directories(wurzel / "alt");
    {
        std::ofstream grenze("/proc/sys/user/max_inotify_watches");
        grenze << watches_in_gebrauch() + 1;
        ASSERT_TRUE(grenze.flush()) << "limit not writable";
    }
    auto antwort = beobachten();
    ASSERT_EQ(antwort["neu"], true) << antwort.dump();
    auto ev = berichte_ab(0);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_TRUE(abgeschnitten(ev[0])) << ev[0].dump();

    // A folder made later gets none either.
    auto vorher = app.ereignisse().size();
    fs::create_directories(wurzel / "neu");
    test::schreiben(wurzel / "neu/a.md", "a");
    ev = berichte_ab(vorher);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_TRUE(abgeschnitten(ev[0])) << ev[0].dump();
}

}  // namespace
