// Temporary files left by host writers that were killed: the start-up removes
// those of this user whose writer process is gone, and nothing else; opening
// the folder sweeps it the same way, and the page never sees such a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "ordnerwahl/umzug.h"
#include "support/ordner_fixture.h"

namespace {

namespace fs = std::filesystem;

using Aufraeumen = test::FrischesKonto;
using test::ausgang;

pid_t toter_prozess() {
    pid_t kind = fork();
    if (kind == 0) _exit(0);
    int status = 0;
    waitpid(kind, &status, 0);
    return kind;
}

TEST_F(Aufraeumen, StartRemovesTemporaryFilesOfDeadWritersOnly) {
    std::string const tot = std::to_string(toter_prozess());
    std::string const lebt = std::to_string(getpid());
    ASSERT_NE(kill(std::stoi(tot), 0), 0);
    struct Fall {
        fs::path ordner;
        std::string name;
        bool bleibt;
    } faelle[] = {
        {heim.konfig(), ".lorvo-tmp-" + tot + "-0", false},
        {heim.konfig(), ".lorvo-tmp-" + tot + "-17", false},
        {heim.daten(), ".lorvo-tmp-" + tot + "-3", false},
        {heim.konfig(), ".lorvo-tmp-" + lebt + "-5", true},
        {heim.daten(), ".lorvo-tmp-" + lebt + "-6", true},
        {heim.konfig(), ".lorvo-tmp-" + tot + "-1.bak", true},
        {heim.konfig(), ".lorvo-tmp-" + tot, true},
        {heim.konfig(), ".lorvo-tmp-" + tot + "-", true},
        {heim.konfig(), ".lorvo-tmp--" + tot + "-1", true},
        {heim.konfig(), ".lorvo-tmp-x" + tot + "-1", true},
        {heim.konfig(), "lorvo-tmp-" + tot + "-1", true},
        {heim.daten(), ".lorvo-tmp-" + tot + "-1-2", true},
        {heim.daten(), "notiz.md", true},
    };
    for (auto const& f : faelle) test::schreiben(f.ordner / f.name, "halb");
    // A folder of that name and a dead writer's file in a folder below are not the host's.
    fs::create_directories(heim.konfig() / (".lorvo-tmp-" + tot + "-8"));
    test::schreiben(heim.konfig() / "unter" / (".lorvo-tmp-" + tot + "-9"), "halb");
    // Another user's file with a dead pid.
    fs::path fremd = heim.daten() / (".lorvo-tmp-" + tot + "-4");
    test::schreiben(fremd, "halb");
    bool fremd_da = chown(fremd.c_str(), getuid() + 4242, getgid()) == 0;

    starten();

    for (auto const& f : faelle) EXPECT_EQ(fs::exists(f.ordner / f.name), f.bleibt) << f.ordner / f.name;
    EXPECT_TRUE(fs::is_directory(heim.konfig() / (".lorvo-tmp-" + tot + "-8")));
    EXPECT_TRUE(fs::exists(heim.konfig() / "unter" / (".lorvo-tmp-" + tot + "-9")));
    if (fremd_da) {
        EXPECT_TRUE(fs::exists(fremd));
    }
}

// A configuration folder that is a link is not swept through the link: what
// lies behind it is not known to be the host's.
TEST_F(Aufraeumen, ALinkedConfigurationFolderIsNotSweptThroughTheLink) {
    std::string const tot = std::to_string(toter_prozess());
    fs::path woanders = heim.pfad() / "woanders";
    test::schreiben(woanders / (".lorvo-tmp-" + tot + "-1"), "the user's");
    fs::remove_all(heim.konfig());
    fs::create_directories(heim.konfig().parent_path());
    fs::create_directory_symlink(woanders, heim.konfig());
    test::schreiben(heim.daten() / (".lorvo-tmp-" + tot + "-2"), "halb");

    starten();

    EXPECT_EQ(test::lesen(woanders / (".lorvo-tmp-" + tot + "-1")), "the user's");
    EXPECT_FALSE(fs::exists(heim.daten() / (".lorvo-tmp-" + tot + "-2")));
}

using OffenAufraeumen = test::OffenerOrdner;

// Opening the folder (its watcher walks every folder) removes what killed
// writers left, in every folder below but never through a link; the listing
// never shows the host's temporary files, not even a live writer's.
TEST_F(OffenAufraeumen, OpeningTheFolderSweepsDeadWritersTemporariesAndTheListingHidesAll) {
    std::string const tot = std::to_string(toter_prozess());
    std::string const lebt = std::to_string(getpid());
    fs::path const w = wurzel;
    struct Fall {
        fs::path pfad;
        bool bleibt;
    } faelle[] = {
        {w / (".lorvo-tmp-" + tot + "-0"), false},
        {w / ("Kurs/.lorvo-tmp-" + tot + "-7"), false},
        {w / ("Kurs/tief/er/.lorvo-tmp-" + tot + "-8"), false},
        {w / (".lorvo-tmp-" + lebt + "-5"), true},
        {w / (".lorvo-tmp-" + tot + "-1.md"), true},
        {w / ("Kurs/.lorvo-tmp-x" + tot + "-1"), true},
        {draussen / (".lorvo-tmp-" + tot + "-3"), true},  // behind the link "aussen"
        {w / "notiz.md", true},
    };
    for (auto const& f : faelle) test::schreiben(f.pfad, "halb");
    fs::create_directory_symlink(draussen, w / "aussen");
    fs::create_directories(w / (".lorvo-tmp-" + tot + "-9"));  // a folder is not one of ours
    fs::path fremd = w / (".lorvo-tmp-" + tot + "-4");
    test::schreiben(fremd, "halb");
    bool fremd_da = chown(fremd.c_str(), getuid() + 4242, getgid()) == 0;

    ASSERT_EQ(ausgang(rufen("ordner_beobachten", aufruf::json::object())), "ok");

    for (auto const& f : faelle) EXPECT_EQ(fs::exists(f.pfad), f.bleibt) << f.pfad;
    EXPECT_TRUE(fs::is_directory(w / (".lorvo-tmp-" + tot + "-9")));
    if (fremd_da) {
        EXPECT_TRUE(fs::exists(fremd));
    }
    auto liste = test::als_json(rufen("ordner_readdir", {{"path", ""}}));
    std::set<std::string> namen;
    for (auto const& d : liste["files"]) namen.insert(d["name"].get<std::string>());
    EXPECT_FALSE(namen.count(".lorvo-tmp-" + lebt + "-5")) << liste.dump();
    EXPECT_FALSE(namen.count(".lorvo-tmp-" + tot + "-4")) << liste.dump();
    EXPECT_TRUE(namen.count(".lorvo-tmp-" + tot + "-1.md")) << liste.dump();
    EXPECT_TRUE(namen.count("notiz.md")) << liste.dump();
}

// A move target is swept as deep as a move writes (one level past the plan's
// limit of 40), and never through a link.
TEST_F(Aufraeumen, MoveTargetSweepReachesTheMovesDepthAndFollowsNoLink) {
    std::string const tot = std::to_string(toter_prozess());
    fs::path const ziel = heim.pfad() / "ziel";
    std::vector<fs::path> reste;  // index: the depth of its folder
    fs::path ordner = ziel;
    for (unsigned stufe = 0; stufe <= 43; ++stufe) {
        fs::create_directories(ordner);
        reste.push_back(ordner / (".lorvo-tmp-" + tot + "-" + std::to_string(stufe)));
        std::ofstream(reste.back()) << "x";
        ordner /= "u";
    }
    fs::path const draussen = heim.pfad() / "draussen";
    fs::create_directories(draussen);
    fs::path const fremd = draussen / (".lorvo-tmp-" + tot + "-99");
    std::ofstream(fremd) << "x";
    fs::create_directory_symlink(draussen, ziel / "link");
    fs::create_directory_symlink(draussen, ziel / "u" / "link");

    ordnerwahl::umzugsreste_entfernen(ziel);

    for (std::size_t stufe = 0; stufe < reste.size(); ++stufe)
        EXPECT_EQ(fs::exists(reste[stufe]), stufe > 41) << "depth " << stufe;
    EXPECT_TRUE(fs::exists(fremd));
}

}  // namespace
