// The atomic JSON write: exclusive temporary files, no leftovers, and a file
// that survives a killed writer as one complete version.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "gemeinsam/datei.h"
#include "system/ersetzen.h"
#include "ablage/eintrag.h"
#include "ablage/liste.h"
#include "support/baum.h"
#include "support/tmp_namen.h"
#include "support/testschale.h"
#include "support/warten.h"
#include "system/datei.h"

// Declared here so the child's environment can be built from this process's own.
extern char** environ;

namespace {

// Two versions of clearly different sizes, large enough to need several blocks.
ablage::Ordnerliste version(int n) {
    ablage::Ordnerliste l;
    l.v = 1;
    l.aktiv = "konto";
    // The active entry is identical in both versions, so only the entries that follow tell them
    // apart.
    l.ordner.push_back({"konto", "konto", std::nullopt, std::nullopt, 1, gemeinsam::json::object()});
    // Version 0 carries 63 entries of about 200 bytes each, and version 1 only three. A torn write
    // of one therefore cannot pass as the other, and the crash test checks that version 0 exceeds
    // 10000 bytes.
    for (int i = 0; i < (n == 0 ? 63 : 3); ++i) {
        char id[12];
        // The "o", ten zero-padded digits and the terminator fill the 12 bytes exactly for every i
        // below 63.
        std::snprintf(id, sizeof id, "o%010d", i);
        ablage::Eintrag e{id, "lokal", "Ordner " + std::to_string(i), "/daten/" + std::to_string(n) + "/" + id,
                               static_cast<std::uint64_t>(n), gemeinsam::json::object()};
        // The filler letter is 'a' for version 0 and 'b' for version 1, so the text also differs
        // between versions.
        e.zusatz["text"] = std::string(200, static_cast<char>('a' + n));
        l.ordner.push_back(std::move(e));
    }
    return l;
}

// Started as the crash test's child, the test binary only rewrites the file
// until it is killed.
bool const als_kind = [] {
    // This runs during static initialisation, before any test. A spawned child with the variable
    // set therefore never reaches the test runner.
    if (char const* ziel = std::getenv("LORVO_SCHREIBKIND")) {
        // The loop alternates the two versions on every pass. A failed write exits with 3, which
        // the parent sees as a normal exit rather than a signal.
        for (unsigned i = 0;; ++i)
            if (!ablage::liste_schreiben(ziel, version(static_cast<int>(i % 2)))) std::_Exit(3);
    }
    return false;
}();

namespace fs = std::filesystem;
using gemeinsam::json;

using test::lesen;

std::vector<std::string> namen(fs::path const& ordner) {
    std::vector<std::string> n;
    // Only file names are kept, and they are sorted, so a listing compares independently of
    // directory order.
    for (auto& e : fs::directory_iterator(ordner)) n.push_back(e.path().filename());
    std::sort(n.begin(), n.end());
    return n;
}

TEST(AtomarSchreiben, ParentsAndTheirAbsence) {
    test::Heim heim;
    // A bare relative name has no folder part to write into, so the call fails with this text.
    EXPECT_EQ(sys::atomar_schreiben("ohne-eltern.json", json::object()).fehler(), "kein Elternordner");
    // Neither "a" nor "b" exists yet, so the write has to create both parents.
    auto ziel = heim.pfad() / "a" / "b" / "x.json";
    ASSERT_TRUE(sys::atomar_schreiben(ziel, json{{"k", 1}}));
    EXPECT_EQ(lesen(ziel), "{\n  \"k\": 1\n}");
    ASSERT_TRUE(sys::atomar_schreiben(ziel, json{{"k", 2}}));
    EXPECT_EQ(lesen(ziel), "{\n  \"k\": 2\n}");
    // The second write replaced the first without leaving a temporary file beside it.
    EXPECT_EQ(namen(ziel.parent_path()), std::vector<std::string>{"x.json"});

    // A file where a parent folder belongs.
    auto s = sys::atomar_schreiben(ziel / "y.json", json::object());
    ASSERT_FALSE(s);
    // The failure text carries the system error number.
    EXPECT_NE(s.fehler().find(" (os error "), std::string::npos) << s.fehler();
}

TEST(AtomarSchreiben, NeverWritesThroughAPlantedTemporaryName) {
    test::Heim heim;
    auto opfer = heim.pfad() / "opfer";
    std::ofstream(opfer) << "unberuehrt";
    auto ordner = heim.pfad() / "ziel";
    fs::create_directories(ordner);
    // The next names this process will use, taken by links to another file.
    std::uint64_t n = gemeinsam::laufnummer();
    for (std::uint64_t i = 1; i <= 5; ++i)
        fs::create_symlink(opfer, ordner / test::tmp_von(::getpid(), n + i));
    // Opening any of the planted names would follow the link into the victim file. The write must
    // still succeed and leave that file as it was.
    ASSERT_TRUE(sys::atomar_schreiben(ordner / "x.json", json{{"k", true}}));
    EXPECT_EQ(lesen(opfer), "unberuehrt");
    EXPECT_EQ(lesen(ordner / "x.json"), "{\n  \"k\": true\n}");
    EXPECT_EQ(namen(ordner).size(), 6u);  // the five links and the target, no temporary of ours
}

TEST(AtomarSchreiben, ReplacesALinkAtTheTargetNotItsFile) {
    test::Heim heim;
    auto woanders = heim.pfad() / "woanders.json";
    std::ofstream(woanders) << "alt";
    // The target name is itself a link. The write replaces the link with a regular file and leaves
    // the file it pointed at untouched.
    fs::create_symlink(woanders, heim.pfad() / "x.json");
    ASSERT_TRUE(sys::atomar_schreiben(heim.pfad() / "x.json", json::array()));
    EXPECT_EQ(lesen(woanders), "alt");
    EXPECT_FALSE(fs::is_symlink(heim.pfad() / "x.json"));
    EXPECT_EQ(lesen(heim.pfad() / "x.json"), "[]");
}

TEST(AtomarSchreiben, KilledWriterLeavesOneCompleteVersion) {
    test::Heim heim;
    auto ziel = heim.pfad() / "ordnerliste.json";
    // The compact forms of the two versions are the only texts a read may yield after any kill.
    std::string const versionen[] = {gemeinsam::json_kompakt(ablage::liste_json(version(0))),
                                     gemeinsam::json_kompakt(ablage::liste_json(version(1)))};
    ASSERT_GT(versionen[0].size(), 10000u);
    std::mt19937 zufall(std::random_device{}());
    for (int runde = 0; runde < 40; ++runde) {
        // The child is this same test binary, found through the process's own executable link.
        std::string ich = fs::read_symlink("/proc/self/exe");
        std::string umgebung = "LORVO_SCHREIBKIND=" + ziel.string();
        // The marker variable comes first, ahead of everything inherited.
        std::vector<char*> env{umgebung.data()};
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(nullptr);
        char* argv[] = {ich.data(), nullptr};
        pid_t kind;
        ASSERT_EQ(::posix_spawn(&kind, ich.c_str(), nullptr, nullptr, argv, env.data()), 0);
        // The first writer may be slow to start on a busy machine: kill it only once it wrote.
        bool geschrieben = runde > 0 || test::warten_bis([&] { return fs::exists(ziel); });
        // A random pause of 0.2 to 15 ms moves the kill to a different point of the rewrite loop
        // in each round.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 15000)(zufall)));
        ::kill(kind, SIGKILL);
        int status = 0;
        ::waitpid(kind, &status, 0);
        // The writer loops forever, so a normal exit means one of its writes failed and it left
        // with code 3.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        ASSERT_TRUE(geschrieben) << "the first writer wrote nothing";

        // Parsing and serialising again compares the content, not the exact bytes written.
        auto gelesen = ablage::liste_parsen(lesen(ziel));
        ASSERT_TRUE(gelesen) << "round " << runde << ": " << gelesen.fehler();
        std::string text = gemeinsam::json_kompakt(ablage::liste_json(*gelesen));
        bool a = text == versionen[0], b = text == versionen[1];
        // Anything other than exactly one whole version means a torn or mixed file was visible at
        // the target.
        ASSERT_TRUE(a || b) << "round " << runde;
    }
}

}  // namespace
