// Confinement of every file command to the open folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ablage/sperre.h"
#include "support/umfang.h"
#include "support/ordner_fixture.h"
#include "system/datei.h"

namespace {

namespace fs = std::filesystem;
using test::ausgang;

// Inside: a/b.txt, links to a (relative and absolute), links outside (absolute
// and relative), a dangling link, a link to the root's namesake sibling.
// Outside: draussen/geheim.txt and <root>-b/x.txt.
struct Eingrenzung : test::OffenerOrdner {
    // Calls the fixture's SetUp first so that wurzel and draussen exist, then builds the layout
    // described above; TearDown later checks that draussen and nachbar still hold only what is
    // made here.
    void SetUp() override {
        OffenerOrdner::SetUp();
        test::schreiben(wurzel / "a/b.txt", "b");
        test::schreiben(draussen / "geheim.txt", "geheim");
        fs::create_directory_symlink("a", wurzel / "innen");
        fs::create_directory_symlink(wurzel / "a", wurzel / "absinnen");
        fs::create_directory_symlink(draussen, wurzel / "raus");
        fs::create_directory_symlink(fs::relative(draussen, wurzel), wurzel / "rausrel");
        fs::create_directory_symlink("../a/../../../draussen", wurzel / "a/hoch");  // in and out again
        fs::create_symlink("nirgends", wurzel / "tot");
        // A sibling whose name begins with the root's.
        nachbar = wurzel.string() + "-b";
        test::schreiben(nachbar / "x.txt", "nachbar");
        fs::create_directory_symlink(nachbar, wurzel / "nachbar");
    }
    // Runs after every test in this fixture, including the swapping one, so any command that
    // created, removed or rewrote anything outside at any depth fails here.
    void TearDown() override {
        // Nothing outside was ever written.
        std::vector<std::string> namen;
        for (auto& e : fs::recursive_directory_iterator(draussen)) namen.push_back(e.path().filename());
        EXPECT_EQ(namen, std::vector<std::string>{"geheim.txt"});
        EXPECT_EQ(test::lesen(draussen / "geheim.txt"), "geheim");
        std::vector<std::string> daneben;
        for (auto& e : fs::recursive_directory_iterator(nachbar)) daneben.push_back(e.path().filename());
        EXPECT_EQ(daneben, std::vector<std::string>{"x.txt"});
        EXPECT_EQ(test::lesen(nachbar / "x.txt"), "nachbar");
    }
    fs::path nachbar;
};

std::string const enoent = "No such file or directory (os error 2)";
std::string const ausserhalb = "Pfad außerhalb des Ordners";
std::string const link = "Symbolische Verknüpfungen fasst Lorvo nicht an";

// Joins n copies of teil with "/", e.g. teile(3) gives "d/d/d"; 32 parts are accepted and 33 are
// refused as too deep.
std::string teile(int n, std::string const& teil = "d") {
    std::string p;
    for (int i = 0; i < n; ++i) p += (i ? "/" : "") + teil;
    return p;
}

// One path with the text each command kind must answer; "fehlt" is what ordner_stat answers for a
// missing item inside the folder.
struct Fall {
    std::string pfad;
    std::string stat;       // ordner_stat: "ok" or the text
    std::string schreiben;  // ordner_schreiben
};

// Several rows pin the order of checks: "a/"+ae128 is 128 two-byte "ä", i.e. 256 bytes, so the
// name limit counts bytes; teile(40)+"/x:y" gives "not allowed" rather than "too deep", so bad
// characters are found before depth; "/./a/" is reported as "./a", without its outer slashes.
std::vector<Fall> faelle() {
    std::string n255(255, 'n'), n256(256, 'n'), ae128;
    for (int i = 0; i < 128; ++i) ae128 += "ä";
    return {
        {"", "ok", "Kein Pfad"},
        {"///", "ok", "Ziel ist ein Ordner"},
        {"/a/b.txt/", "ok", "ok"},
        {"a//b.txt", "Pfad nicht erlaubt: a//b.txt", "Pfad nicht erlaubt: a//b.txt"},
        {"/./a/", "Pfad nicht erlaubt: ./a", "Pfad nicht erlaubt: ./a"},
        {"a/../a/b.txt", "Pfad nicht erlaubt: a/../a/b.txt", "Pfad nicht erlaubt: a/../a/b.txt"},
        {"a\\b.txt", "Pfad nicht erlaubt: a\\b.txt", "Pfad nicht erlaubt: a\\b.txt"},
        {"c:/x", "Pfad nicht erlaubt: c:/x", "Pfad nicht erlaubt: c:/x"},
        {"a/x\x1f", "Pfad nicht erlaubt: a/x\x1f", "Pfad nicht erlaubt: a/x\x1f"},
        {"a/x\xc2\x85y", "Pfad nicht erlaubt: a/x\xc2\x85y", "Pfad nicht erlaubt: a/x\xc2\x85y"},
        {"a/x\x7f", "Pfad nicht erlaubt: a/x\x7f", "Pfad nicht erlaubt: a/x\x7f"},
        {"a/" + n255, "fehlt", "ok"},
        {"a/" + n256, "Name zu lang", "Name zu lang"},
        {"a/" + ae128, "Name zu lang", "Name zu lang"},
        {teile(32), "fehlt", "ok"},
        {teile(33), "Pfad zu tief", "Pfad zu tief"},
        {teile(40) + "/x:y", "Pfad nicht erlaubt: " + teile(40) + "/x:y", "Pfad nicht erlaubt: " + teile(40) + "/x:y"},
        {"innen/b.txt", "ok", "ok"},
        {"absinnen/b.txt", "ok", "ok"},
        {"innen/neu/tief.txt", "fehlt", "ok"},
        {"innen", link, link},
        {"raus/geheim.txt", ausserhalb, ausserhalb},
        {"raus/neu/x.txt", ausserhalb, ausserhalb},
        {"rausrel/geheim.txt", ausserhalb, ausserhalb},
        {"a/hoch/x", ausserhalb, ausserhalb},
        {"nachbar/x.txt", ausserhalb, ausserhalb},
        // The link itself leads outside: that is found before it is seen to be a link.
        {"raus", ausserhalb, ausserhalb},
        {"tot", enoent, enoent},
        {"tot/x", enoent, enoent},
        {"fehlt/auch.txt", "fehlt", "ok"},
    };
}

// ordner_stat is the reference: where it refuses a path, ordner_lesen and ordner_readdir must
// refuse it with the same text.
TEST_F(Eingrenzung, ReadingCommands) {
    for (auto const& f : faelle()) {
        SCOPED_TRACE(f.pfad);
        EXPECT_EQ(ausgang(rufen("ordner_stat", {{"path", f.pfad}})), f.stat);
        // The other reading commands refuse exactly where the resolution does.
        bool refused_by_path = f.stat != "ok" && f.stat != "fehlt";
        auto lesen = ausgang(rufen("ordner_lesen", {{"path", f.pfad}}));
        auto liste = ausgang(rufen("ordner_readdir", {{"path", f.pfad}}));
        if (refused_by_path) {
            EXPECT_EQ(lesen, f.stat);
            EXPECT_EQ(liste, f.stat);
        } else {
            // Where the path resolves, reading may still fail for other reasons, but never because
            // the path was taken to be outside.
            EXPECT_EQ(lesen.find("außerhalb"), std::string::npos) << lesen;
        }
    }
    // Reading through the relative link "innen" reaches the bytes of a/b.txt.
    EXPECT_EQ(test::als_bytes(rufen("ordner_lesen", {{"path", "innen/b.txt"}})), "b");
}

TEST_F(Eingrenzung, WritingCommands) {
    for (auto const& f : faelle()) {
        SCOPED_TRACE(f.pfad);
        EXPECT_EQ(ausgang(ablegen(test::kodieren(f.pfad), "neu")), f.schreiben);
        // "Kein Pfad" and "Ziel ist ein Ordner" depend on the command, not on the path, so those
        // rows are not compared with the other writers.
        bool refused_by_path = f.schreiben != "ok" && f.schreiben != "Ziel ist ein Ordner" && f.schreiben != "Kein Pfad";
        if (refused_by_path) {
            EXPECT_EQ(ausgang(rufen("ordner_mkdir", {{"path", f.pfad}})), f.schreiben);
            // The rename from a/b.txt only runs where the target is refused, so a/b.txt stays in
            // place for later rows and for the checks after the loop.
            EXPECT_EQ(ausgang(rufen("ordner_rename", {{"from", "a/b.txt"}, {"to", f.pfad}})), f.schreiben);
            EXPECT_EQ(ausgang(rufen("ordner_loeschen", {{"path", f.pfad}})), f.schreiben);
        }
    }
    // Writes through links land at the real place: "innen/neu/tief.txt" makes a/neu/tief.txt, and
    // the rows reaching a/b.txt overwrite it, while "innen" itself stays a link.
    EXPECT_EQ(test::lesen(wurzel / "a/neu/tief.txt"), "neu");
    EXPECT_EQ(test::lesen(wurzel / "a/b.txt"), "neu");
    EXPECT_TRUE(fs::is_symlink(wurzel / "innen"));
}

// One thread keeps swapping a folder inside for a link to outside while the
// commands read and write through it.
TEST_F(Eingrenzung, SwappingAFolderForALinkNeverReachesOutside) {
    // The inside file holds "innen" and the outside one "geheim", so any bytes read tell which
    // side was reached.
    test::schreiben(wurzel / "d/geheim.txt", "innen");
    test::schreiben(wurzel / "d/marke", "");  // only a listing of the inside holds it
    fs::create_directory_symlink(draussen, wurzel / "dl");
    std::atomic<bool> ende{false};
    std::atomic<int> tausch{0};
    // RENAME_EXCHANGE swaps the two names atomically, so at any moment "d" is either the real
    // folder or the link to draussen.
    std::thread tauscher([&] {
        while (!ende) {
            if (renameat2(AT_FDCWD, (wurzel / "d").c_str(), AT_FDCWD, (wurzel / "dl").c_str(), RENAME_EXCHANGE) == 0)
                ++tausch;
        }
    });
    int gelesen = 0, geschrieben = 0, gelistet = 0;
    for (long i = 0, n = test::runden(3000, 300); i < n; ++i) {
        auto r = rufen("ordner_lesen", {{"path", "d/geheim.txt"}});
        // Refusals while "d" is the link are allowed; only answers that carry bytes are checked.
        if (auto* b = std::get_if<aufruf::Bytes>(&r)) {
            ASSERT_EQ(b->inhalt(), "innen");
            ++gelesen;
        }
        auto l = rufen("ordner_readdir", {{"path", "d"}});
        if (ausgang(l) == "ok") {
            bool marke = false;
            for (auto const& e : test::als_json(l)["files"]) marke = marke || e["name"] == "marke";
            ASSERT_TRUE(marke) << "listed outside: " << test::als_json(l).dump();
            ++gelistet;
        }
        // Names cycle over 50 slots, and the delete takes the name written 25 rounds before, so
        // writes hit both new and existing files; the results of mkdir and delete are ignored
        // because TearDown checks outside.
        if (ausgang(ablegen("d/n" + std::to_string(i % 50), "x")) == "ok") ++geschrieben;
        rufen("ordner_mkdir", {{"path", "d/m" + std::to_string(i % 50) + "/tief"}});
        rufen("ordner_loeschen", {{"path", "d/n" + std::to_string((i + 25) % 50)}});
    }
    ende = true;
    tauscher.join();
    // More than 100 swaps shows the race really ran while the commands were working.
    EXPECT_GT(tausch.load(), 100);
    EXPECT_GT(gelesen, 0);
    EXPECT_GT(geschrieben, 0);
    EXPECT_GT(gelistet, 0);
    // After the swaps either name may hold the link; only the link is removed, leaving the folder
    // and draussen untouched.
    fs::remove(fs::is_symlink(wurzel / "d") ? wurzel / "d" : wurzel / "dl");
}

// The walk used where the kernel lacks openat2 resolves exactly as openat2.
TEST_F(Eingrenzung, StepwiseWalkAgreesWithTheKernel) {
    // a/zurueck climbs out of a and back into a/c, a/zu_datei links to a file, and "schleife"
    // points at itself.
    test::schreiben(wurzel / "a/c/d.txt", "d");
    fs::create_directory_symlink("../a/c", wurzel / "a/zurueck");
    fs::create_symlink("b.txt", wurzel / "a/zu_datei");
    fs::create_symlink("schleife", wurzel / "schleife");
    auto w = sys::ordner_oeffnen(wurzel);
    ASSERT_TRUE(w.ok());
    for (std::string p : {"", "a", "a/b.txt", "innen/b.txt", "innen", "a/zurueck/d.txt", "a/zu_datei", "a/b.txt/x",
                          "raus", "raus/geheim.txt", "rausrel", "a/hoch", "tot", "schleife", "fehlt", "a/../a",
                          "..", "a/../.."}) {
        for (bool ordner : {false, true}) {
            SCOPED_TRACE(p + (ordner ? " (Ordner)" : ""));
            // Each path is opened both ways, as a file and as a folder: both sides must succeed or
            // fail together, fail with the same OS error, and on success reach the same inode.
            auto k = sys::unter_oeffnen(*w, p, ordner);
            auto s = sys::schrittweise_oeffnen(*w, p, ordner);
            // The message shows the error of whichever side failed.
            ASSERT_EQ(k.ok(), s.ok()) << (k ? s.fehler() : k.fehler());
            if (!k) {
                EXPECT_EQ(k.os(), s.os());
                continue;
            }
            struct stat a, b;
            ASSERT_EQ(fstat(k->fd(), &a), 0);
            ASSERT_EQ(fstat(s->fd(), &b), 0);
            EXPECT_EQ(a.st_ino, b.st_ino);
        }
    }
}

}  // namespace
