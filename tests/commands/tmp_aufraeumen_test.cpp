// Temporary files left by host writers that were killed: the start-up removes
// those this host provably left (its key, this boot with a writer gone or an
// earlier boot, old enough, this user's regular files), and nothing else;
// opening the folder sweeps it the same way, and the page never sees such a
// file. Every name of another form is the user's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <set>

#include "ordnerwahl/umzug.h"
#include "support/ordner_fixture.h"
#include "support/tmp_namen.h"

namespace {

namespace fs = std::filesystem;

using Aufraeumen = test::FrischesKonto;
using test::ausgang;
using test::tmp_von;
using test::veralten;

std::string const frueherer_boot = "0123456789abcdef";
std::string const anderer_wirt = "fedcba9876543210";

pid_t toter_prozess() {
    pid_t kind = fork();
    if (kind == 0) _exit(0);
    int status = 0;
    waitpid(kind, &status, 0);
    return kind;
}

TEST_F(Aufraeumen, StartRemovesTemporaryFilesOfDeadWritersOnly) {
    pid_t const tot = toter_prozess();
    pid_t const lebt = getpid();
    std::string const t = std::to_string(tot);
    ASSERT_NE(kill(tot, 0), 0);
    bool const frueher_weg = gemeinsam::tmp_wirt_dauerhaft();
    struct Fall {
        fs::path ordner;
        std::string name;
        bool bleibt;
        bool jung = false;
    } faelle[] = {
        {heim.konfig(), tmp_von(tot, 0), false},
        {heim.konfig(), tmp_von(tot, 17), false},
        {heim.daten(), tmp_von(tot, 3), false},
        {heim.konfig(), tmp_von(tot, 4, frueherer_boot), true, true},  // written moments ago
        {heim.konfig(), tmp_von(lebt, 5), true},
        {heim.daten(), tmp_von(lebt, 6), true},
        // An earlier boot of this host: its writer is gone whatever its pid.
        {heim.konfig(), tmp_von(lebt, 7, frueherer_boot), !frueher_weg},
        // Another host's writer (a shared folder) is not known here.
        {heim.konfig(), tmp_von(tot, 8, {}, anderer_wirt), true},
        {heim.konfig(), tmp_von(tot, 9, frueherer_boot, anderer_wirt), true},
        {heim.konfig(), tmp_von(tot, 1) + ".bak", true},
        {heim.konfig(), ".lorvo-tmp-" + t + "-0", true},  // no host key: the user's
        {heim.konfig(), ".lorvo-tmp-" + t, true},
        {heim.konfig(), ".lorvo-tmp-" + t + "-", true},
        {heim.konfig(), ".lorvo-tmp--" + t + "-1", true},
        {heim.konfig(), ".lorvo-tmp-x" + t + "-1", true},
        {heim.konfig(), tmp_von(tot, 1).substr(1), true},
        {heim.daten(), tmp_von(tot, 1) + "-2", true},
        {heim.daten(), "notiz.md", true},
    };
    for (auto const& f : faelle) {
        test::schreiben(f.ordner / f.name, "halb");
        if (!f.jung) veralten(f.ordner / f.name);
    }
    // A folder of that name and a dead writer's file in a folder below are not the host's.
    fs::create_directories(heim.konfig() / tmp_von(tot, 10));
    veralten(heim.konfig() / tmp_von(tot, 10));
    test::schreiben(heim.konfig() / "unter" / tmp_von(tot, 11), "halb");
    veralten(heim.konfig() / "unter" / tmp_von(tot, 11));
    // Another user's file with a dead pid.
    fs::path fremd = heim.daten() / tmp_von(tot, 12);
    test::schreiben(fremd, "halb");
    veralten(fremd);
    bool fremd_da = chown(fremd.c_str(), getuid() + 4242, getgid()) == 0;

    starten();

    for (auto const& f : faelle) EXPECT_EQ(fs::exists(f.ordner / f.name), f.bleibt) << f.ordner / f.name;
    EXPECT_TRUE(fs::is_directory(heim.konfig() / tmp_von(tot, 10)));
    EXPECT_TRUE(fs::exists(heim.konfig() / "unter" / tmp_von(tot, 11)));
    if (fremd_da) {
        EXPECT_TRUE(fs::exists(fremd));
    }
}

// A configuration folder that is a link is not swept through the link: what
// lies behind it is not known to be the host's.
TEST_F(Aufraeumen, ALinkedConfigurationFolderIsNotSweptThroughTheLink) {
    pid_t const tot = toter_prozess();
    fs::path woanders = heim.pfad() / "woanders";
    test::schreiben(woanders / tmp_von(tot, 1), "the user's");
    veralten(woanders / tmp_von(tot, 1));
    fs::remove_all(heim.konfig());
    fs::create_directories(heim.konfig().parent_path());
    fs::create_directory_symlink(woanders, heim.konfig());
    test::schreiben(heim.daten() / tmp_von(tot, 2), "halb");
    veralten(heim.daten() / tmp_von(tot, 2));

    starten();

    EXPECT_EQ(test::lesen(woanders / tmp_von(tot, 1)), "the user's");
    EXPECT_FALSE(fs::exists(heim.daten() / tmp_von(tot, 2)));
}

using OffenAufraeumen = test::OffenerOrdner;

// Opening the folder (its watcher walks every folder) removes what killed
// writers left, in every folder below but never through a link; the listing
// never shows the host's temporary files, not even a live writer's or
// another host's.
TEST_F(OffenAufraeumen, OpeningTheFolderSweepsDeadWritersTemporariesAndTheListingHidesAll) {
    pid_t const tot = toter_prozess();
    pid_t const lebt = getpid();
    fs::path const w = wurzel;
    struct Fall {
        fs::path pfad;
        bool bleibt;
    } faelle[] = {
        {w / tmp_von(tot, 0), false},
        {w / "Kurs" / tmp_von(tot, 7), false},
        {w / "Kurs/tief/er" / tmp_von(tot, 8), false},
        {w / tmp_von(lebt, 5), true},
        {w / tmp_von(tot, 6, {}, anderer_wirt), true},
        {w / (tmp_von(tot, 1) + ".md"), true},
        {w / "Kurs" / ("x" + tmp_von(tot, 1)), true},
        {draussen / tmp_von(tot, 3), true},  // behind the link "aussen"
        {w / "notiz.md", true},
    };
    for (auto const& f : faelle) {
        test::schreiben(f.pfad, "halb");
        veralten(f.pfad);
    }
    fs::create_directory_symlink(draussen, w / "aussen");
    fs::create_directories(w / tmp_von(tot, 9));  // a folder is not one of ours
    veralten(w / tmp_von(tot, 9));
    fs::path fremd = w / tmp_von(tot, 4);
    test::schreiben(fremd, "halb");
    veralten(fremd);
    bool fremd_da = chown(fremd.c_str(), getuid() + 4242, getgid()) == 0;

    ASSERT_EQ(ausgang(rufen("ordner_beobachten", aufruf::json::object())), "ok");

    for (auto const& f : faelle) EXPECT_EQ(fs::exists(f.pfad), f.bleibt) << f.pfad;
    EXPECT_TRUE(fs::is_directory(w / tmp_von(tot, 9)));
    if (fremd_da) {
        EXPECT_TRUE(fs::exists(fremd));
    }
    auto liste = test::als_json(rufen("ordner_readdir", {{"path", ""}}));
    std::set<std::string> namen;
    for (auto const& d : liste["files"]) namen.insert(d["name"].get<std::string>());
    EXPECT_FALSE(namen.count(tmp_von(lebt, 5))) << liste.dump();
    EXPECT_FALSE(namen.count(tmp_von(tot, 6, {}, anderer_wirt))) << liste.dump();
    if (fremd_da) {
        EXPECT_FALSE(namen.count(tmp_von(tot, 4))) << liste.dump();
    }
    EXPECT_TRUE(namen.count(tmp_von(tot, 1) + ".md")) << liste.dump();
    EXPECT_TRUE(namen.count("notiz.md")) << liste.dump();
}

// Names without this form are the user's, whatever pid they seem to carry and
// however old they are: a watched folder keeps them and the listing shows them.
TEST_F(OffenAufraeumen, NamesOfAnyOtherFormAreTheUsersNeverSweptAlwaysListed) {
    std::string const tot = std::to_string(toter_prozess());
    fs::path const w = wurzel;
    std::vector<fs::path> const namen = {
        w / "Notizen" / ".lorvo-tmp-4000001-1",
        w / ("Notizen/.lorvo-tmp-" + tot + "-1"),
        w / (".lorvo-tmp-" + tot + "-7"),
        w / ".lorvo-tmp-0123456789abcdef-" / (".lorvo-tmp-" + tot + "-2"),
    };
    for (auto const& n : namen) {
        test::schreiben(n, "meins");
        timespec alt[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        utimensat(AT_FDCWD, n.c_str(), alt, AT_SYMLINK_NOFOLLOW);
    }

    ASSERT_EQ(ausgang(rufen("ordner_beobachten", aufruf::json::object())), "ok");
    // The watcher's walk has run; give a second sweep on a change its chance too.
    test::schreiben(w / "Notizen" / "anstoss.md", "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    for (auto const& n : namen) EXPECT_EQ(test::lesen(n), "meins") << n;
    for (auto const& [ordner, name] : {std::pair<std::string, std::string>{"Notizen", ".lorvo-tmp-4000001-1"},
                                       {"Notizen", ".lorvo-tmp-" + tot + "-1"},
                                       {"", ".lorvo-tmp-" + tot + "-7"}}) {
        auto liste = test::als_json(rufen("ordner_readdir", {{"path", ordner}}));
        bool da = false;
        for (auto const& d : liste["files"]) da = da || d["name"] == name;
        EXPECT_TRUE(da) << name << " in " << liste.dump();
    }
}

// A move target is swept as deep as a move writes (one level past the plan's
// limit of 40), and never through a link.
TEST_F(Aufraeumen, MoveTargetSweepReachesTheMovesDepthAndFollowsNoLink) {
    pid_t const tot = toter_prozess();
    fs::path const ziel = heim.pfad() / "ziel";
    std::vector<fs::path> reste;  // index: the depth of its folder
    fs::path ordner = ziel;
    for (unsigned stufe = 0; stufe <= 43; ++stufe) {
        fs::create_directories(ordner);
        reste.push_back(ordner / tmp_von(tot, stufe));
        std::ofstream(reste.back()) << "x";
        veralten(reste.back());
        ordner /= "u";
    }
    fs::path const draussen = heim.pfad() / "draussen";
    fs::create_directories(draussen);
    fs::path const fremd = draussen / tmp_von(tot, 99);
    std::ofstream(fremd) << "x";
    veralten(fremd);
    fs::create_directory_symlink(draussen, ziel / "link");
    fs::create_directory_symlink(draussen, ziel / "u" / "link");

    ordnerwahl::umzugsreste_entfernen(ziel);

    for (std::size_t stufe = 0; stufe < reste.size(); ++stufe)
        EXPECT_EQ(fs::exists(reste[stufe]), stufe > 41) << "depth " << stufe;
    EXPECT_TRUE(fs::exists(fremd));
}

}  // namespace
