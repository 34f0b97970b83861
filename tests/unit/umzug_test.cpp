// The folder move worker on real trees in a temporary home.
#include "ordnerwahl/umzug.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <spawn.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <thread>

#include "gemeinsam/datei.h"

#include "ordnerwahl/umzug.h"
#include "ablage/konto.h"
#include "ablage/marke.h"
#include "ablage/wahl.h"
#include "support/tmp_namen.h"
#include "support/baum.h"
#include "support/prozess.h"
#include "support/testschale.h"
#include "support/warten.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ordnerwahl::Bericht;
using test::abbild;
using test::lesen;
using test::schreiben;

constexpr std::int64_t zeit_2020 = 1577836800'123456789;

struct Umzug : ::testing::Test {
    test::Heim heim;
    test::Testschale app;
    std::shared_ptr<ablage::Wahl> wahl = std::make_shared<ablage::Wahl>(std::nullopt, ablage::Konfig{});
    fs::path alt = heim.pfad() / "alt";
    fs::path neu = heim.pfad() / "neu";

    void SetUp() override {
        fs::create_directories(alt);
        fs::create_directories(neu);
    }

    // What a test hands to its moves: called once a file's bytes are in its temporary copy.
    ordnerwahl::Umzugshaken haken;

    gemeinsam::Ergebnis<Bericht> ziehen() {
        return ordnerwahl::umzug_ausfuehren(app, wahl->abbrechen(), alt, neu, haken);
    }

    std::vector<aufruf::json> staende() {
        std::vector<aufruf::json> s;
        for (auto const& e : app.ereignisse())
            if (e.name == "lorvo-ordner-umzug") s.push_back(e.nutzlast);
        return s;
    }

    bool temp_uebrig(fs::path const& wurzel) {
        for (auto& e : fs::recursive_directory_iterator(wurzel))
            if (e.path().filename().string().starts_with(".lorvo-tmp-")) return true;
        return false;
    }

    // Starts the move and returns once `vorher` is copied and the next file's
    // temporary copy exists.
    std::future<gemeinsam::Ergebnis<Bericht>> starten_bis_temp(fs::path const& vorher) {
        auto f = std::async(std::launch::async, [this] { return ziehen(); });
        test::warten_bis([&] { return fs::exists(vorher) && temp_da(vorher.parent_path()); }, 60s, 100us);
        return f;
    }
    bool temp_da(fs::path const& ordner) {
        std::error_code ec;
        for (auto& e : fs::directory_iterator(ordner, ec))
            if (e.path().filename().string().starts_with(".lorvo-tmp-")) return true;
        return false;
    }
};

std::string nutzlast(std::uint64_t d, std::uint64_t g, std::uint64_t b, std::uint64_t gb) {
    return aufruf::json{{"dateien", d}, {"gesamt", g}, {"bytes", b}, {"gesamt_bytes", gb}}.dump();
}

TEST_F(Umzug, CopiesTheTreeWithBytesTimesAndRightsAndLeavesTheOldFolderAlone) {
    schreiben(alt / "a.txt", "A");
    schreiben(alt / "b/c.txt", "cc");
    schreiben(alt / "b/d2/e.bin", test::muster(1572864 + 7, 1));  // spans two copy buffers
    fs::create_directories(alt / "b/d");                          // empty folders move too
    schreiben(alt / "\xff-roh.txt", "not UTF-8");
    schreiben(alt / "skript.sh", "#!/bin/sh\n");
    fs::permissions(alt / "skript.sh", fs::perms(0750));
    schreiben(alt / "nur-lesen.txt", "r");
    fs::permissions(alt / "nur-lesen.txt", fs::perms(0444));
    for (std::string name : {std::string("desktop.ini"), std::string("Thumbs.db"), std::string(".DS_Store"),
                             std::string(".lorvo-ordner.json"), test::tmp_von(1, 2), std::string("b/Icon\r")})
        schreiben(alt / name, "ignored");
    fs::create_symlink("a.txt", alt / "verweis");
    fs::create_directory_symlink("b", alt / "ordnerverweis");
    ASSERT_EQ(::mkfifo((alt / "fifo").c_str(), 0600), 0);
    std::int64_t t = zeit_2020;
    for (auto name : {"a.txt", "b/c.txt", "b/d2/e.bin", "\xff-roh.txt", "skript.sh", "nur-lesen.txt"})
        test::mtime_setzen(alt / name, t += 1000000007);
    auto vorher = abbild(alt);

    auto r = ziehen();
    ASSERT_TRUE(r.ok()) << r.fehler();
    EXPECT_EQ(ordnerwahl::bericht_json(*r).dump(),
              R"({"kopiert":6,"gleich":0,"bytes":1572894,"ordner":3,"ausgelassen":3,"umbenannt":[]})");

    EXPECT_EQ(abbild(alt), vorher);
    auto nachher = abbild(neu);
    std::set<std::string> namen;
    for (auto const& [rel, k] : nachher) namen.insert(rel);
    EXPECT_EQ(namen, (std::set<std::string>{"\xff-roh.txt", "a.txt", "b", "b/c.txt", "b/d", "b/d2",
                                            "b/d2/e.bin", "nur-lesen.txt", "skript.sh"}));
    for (auto const& [rel, k] : nachher) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(k, vorher.at(rel)) << "bytes, time or rights differ";
    }

    auto s = staende();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s.front().dump(), nutzlast(0, 6, 0, 1572894));
    EXPECT_EQ(s.back().dump(), nutzlast(6, 6, 1572894, 1572894));
}

TEST_F(Umzug, NameConflictsTakeFreeNamesAndPassThemToTheContent) {
    schreiben(alt / "a.txt", "neu-a");
    schreiben(alt / "gleich.txt", "same");
    schreiben(alt / "x/f1", "1");
    schreiben(alt / "x/sub/f2", "2");
    schreiben(alt / "y.txt", "y");
    schreiben(neu / "a.txt", "other");
    schreiben(neu / "a (2).txt", "taken too");
    schreiben(neu / "gleich.txt", "same");
    schreiben(neu / "x", "a file where the folder goes");
    fs::create_directories(neu / "y.txt");

    auto r = ziehen();
    ASSERT_TRUE(r.ok()) << r.fehler();
    EXPECT_EQ(ordnerwahl::bericht_json(*r).dump(),
              R"({"kopiert":4,"gleich":1,"bytes":8,"ordner":2,"ausgelassen":0,"umbenannt":[)"
              R"({"von":"a.txt","nach":"a (3).txt"},{"von":"x/f1","nach":"x (2)/f1"},)"
              R"({"von":"x/sub/f2","nach":"x (2)/sub/f2"},{"von":"y.txt","nach":"y (2).txt"}]})");
    EXPECT_EQ(lesen(neu / "a (3).txt"), "neu-a");
    EXPECT_EQ(lesen(neu / "a.txt"), "other");
    EXPECT_EQ(lesen(neu / "a (2).txt"), "taken too");
    EXPECT_EQ(lesen(neu / "x"), "a file where the folder goes");
    EXPECT_EQ(lesen(neu / "x (2)/sub/f2"), "2");
    EXPECT_EQ(lesen(neu / "y (2).txt"), "y");
    EXPECT_FALSE(temp_uebrig(neu));
}

TEST_F(Umzug, ASecondRunFindsEverythingEqualAndCopiesNothing) {
    schreiben(alt / "a", "1");
    schreiben(alt / "d/b", "22");
    ASSERT_TRUE(ziehen().ok());
    auto r = ziehen();
    ASSERT_TRUE(r.ok()) << r.fehler();
    EXPECT_EQ(ordnerwahl::bericht_json(*r).dump(),
              R"({"kopiert":0,"gleich":2,"bytes":0,"ordner":0,"ausgelassen":0,"umbenannt":[]})");
}

TEST_F(Umzug, EmptyAbsentOrNonFolderSources) {
    struct Fall {
        char const* name;
        std::optional<fs::path> quelle;
        std::size_t ereignisse;
    };
    schreiben(heim.pfad() / "datei", "x");
    for (auto const& f :
         {Fall{"leer", alt, 1}, Fall{"fehlt", std::nullopt, 0}, Fall{"datei", heim.pfad() / "datei", 1}}) {
        SCOPED_TRACE(f.name);
        test::Testschale schale;
        auto r = ordnerwahl::umzug_ausfuehren(schale, wahl->abbrechen(), f.quelle, neu);
        ASSERT_TRUE(r.ok()) << r.fehler();
        EXPECT_EQ(ordnerwahl::bericht_json(*r).dump(),
                  R"({"kopiert":0,"gleich":0,"bytes":0,"ordner":0,"ausgelassen":0,"umbenannt":[]})");
        auto ev = schale.ereignisse();
        ASSERT_EQ(ev.size(), f.ereignisse);
        if (!ev.empty()) {
            EXPECT_EQ(ev[0].nutzlast.dump(), nutzlast(0, 0, 0, 0));
        }
    }
}

TEST_F(Umzug, FortyLevelsPassFortyOneStopBeforeAnyCopy) {
    for (int tiefe : {40, 41}) {
        SCOPED_TRACE(tiefe);
        fs::remove_all(alt);
        fs::remove_all(neu);
        fs::create_directories(neu);
        fs::path p = alt;
        for (int i = 1; i <= tiefe; ++i) p /= "e" + std::to_string(i);
        schreiben(alt / "oben.txt", "o");
        schreiben(p / "unten.txt", "u");
        auto r = ziehen();
        if (tiefe == 40) {
            ASSERT_TRUE(r.ok()) << r.fehler();
            EXPECT_EQ(r->ordner, 40u);
            EXPECT_EQ(lesen(neu / p.lexically_relative(alt) / "unten.txt"), "u");
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.fehler(), "zu tief verschachtelt: " + p.string());
            EXPECT_EQ(r.code(), gemeinsam::Fehlercode::allgemein);
            EXPECT_TRUE(fs::is_empty(neu));
        }
    }
}

TEST_F(Umzug, CancelDuringALargeFileLeavesNoTemporaryFile) {
    schreiben(alt / "a1", "1");
    schreiben(alt / "a2", "2");
    {  // sparse: cheap to make, its zeros take minutes to hash, so only a look inside the file ends it soon
        int fd = ::open((alt / "z.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
        ::close(fd);
    }
    auto f = starten_bis_temp(neu / "a2");
    ASSERT_TRUE(temp_da(neu));
    wahl->abbrechen_anfordern();
    ASSERT_EQ(f.wait_for(test::frist(10s)), std::future_status::ready) << "the cancel was not seen inside the file";
    auto r = f.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler(), "abgebrochen");
    EXPECT_EQ(r.code(), gemeinsam::Fehlercode::abgebrochen);
    EXPECT_FALSE(temp_uebrig(neu));
    EXPECT_EQ(lesen(neu / "a1"), "1");
    EXPECT_EQ(lesen(neu / "a2"), "2");
    EXPECT_FALSE(fs::exists(neu / "z.bin"));
}

std::atomic<bool> kopie_vergroessert{false};

// The proof reads a huge copy back: a cancel meanwhile is seen inside the file.
// The copy of a small file is made sparse and 1 TiB large on its way, so only
// the read-back takes long.
TEST_F(Umzug, CancelDuringTheProofOfALargeFileEndsSoon) {
    kopie_vergroessert = false;
    haken.nach_kopie = [](fs::path const& quelle, fs::path const& temp) {
        if (quelle.filename() != "z.bin") return;
        if (::truncate(temp.c_str(), off_t(1) << 40) == 0) kopie_vergroessert = true;
    };
    schreiben(alt / "z.bin", "z");
    auto f = std::async(std::launch::async, [this] { return ziehen(); });
    test::warten_bis([] { return bool(kopie_vergroessert); }, 60s, 100us);
    ASSERT_TRUE(kopie_vergroessert);
    std::this_thread::sleep_for(1s);  // the read-back is under way
    wahl->abbrechen_anfordern();
    ASSERT_EQ(f.wait_for(test::frist(10s)), std::future_status::ready) << "the cancel was not seen inside the file";
    auto r = f.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler(), "abgebrochen");
    EXPECT_EQ(r.code(), gemeinsam::Fehlercode::abgebrochen);
    EXPECT_FALSE(temp_uebrig(neu));
    EXPECT_FALSE(fs::exists(neu / "z.bin"));
}

TEST_F(Umzug, FinalCheckCatchesASourceChangedAfterItsCopy) {
    schreiben(alt / "a", "vorher");
    // Copies take their names in plan order once all are proven: many names
    // after `a` keep the window between its name and the final check open.
    for (int i = 0; i < 3000; ++i) schreiben(alt / ("z" + std::to_string(10000 + i)), "z");
    auto f = starten_bis_temp(neu / "a");
    ASSERT_TRUE(temp_da(neu));
    schreiben(alt / "a", "nachher");
    auto r = f.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler(), "Schlussprüfung: a weicht ab oder fehlt");
    EXPECT_EQ(r.code(), gemeinsam::Fehlercode::allgemein);
}

TEST_F(Umzug, EventsComeAtMostEvery150msAndTheLastAlways) {
    for (int i = 0; i < 400; ++i) schreiben(alt / ("f" + std::to_string(1000 + i)), std::string(100, 'x'));
    auto r = ziehen();
    ASSERT_TRUE(r.ok()) << r.fehler();
    std::vector<test::Testschale::Ereignis> ev;
    for (auto const& e : app.ereignisse())
        if (e.name == "lorvo-ordner-umzug") ev.push_back(e);
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev.front().nutzlast.dump(), nutzlast(0, 400, 0, 40000));
    EXPECT_EQ(ev.back().nutzlast.dump(), nutzlast(400, 400, 40000, 40000));
    // The shell stamps an event a moment after the move decided to send it; that
    // moment varies by a few milliseconds on a busy machine.
    for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
        EXPECT_GE(ev[i].zeit - ev[i - 1].zeit, 140ms) << "event " << i;
        EXPECT_LT(ev[i].nutzlast["dateien"], 400);
    }
}

void duenn(fs::path const& pfad, off_t groesse) {
    int fd = ::open(pfad.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, groesse), 0);
    ::close(fd);
}

// A sparse file (a disk image, say) lands sparse: only its data is written,
// and its logical bytes, holes as zeros, are what the copy proves. 16 MiB of
// holes against at most 1 MiB of blocks tell a written-out hole.
TEST_F(Umzug, SparseFilesStaySparseWithTheSameBytes) {
    off_t const groesse = off_t(16) << 20;
    struct Fall {
        char const* name;
        std::vector<off_t> daten;  // one byte each
    } faelle[] = {
        {"eins-in-der-mitte", {groesse / 2}},
        {"am-anfang-und-ende", {0, groesse - 1}},
        {"nur-loch", {}},
    };
    for (auto const& f : faelle) {
        int fd = ::open((alt / f.name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, groesse), 0);
        for (off_t o : f.daten) ASSERT_EQ(::pwrite(fd, "x", 1, o), 1);
        ::close(fd);
    }
    auto r = ziehen();
    ASSERT_TRUE(r.ok()) << r.fehler();
    EXPECT_EQ(r->kopiert, 3u);
    EXPECT_EQ(r->bytes, 3u * std::uint64_t(groesse));
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        struct stat st;
        ASSERT_EQ(::stat((neu / f.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_size, groesse);
        EXPECT_LE(st.st_blocks * 512, 1 << 20) << "holes were written out";
        EXPECT_EQ(lesen(neu / f.name), lesen(alt / f.name));
    }
}

// A source changed after its copy is caught at the end, and the stale copy
// does not stay under the real name: the resume puts the current content there.
TEST_F(Umzug, AChangedSourceLeavesNoStaleCopyForTheResume) {
    struct Fall {
        char const* name;
        char const* nachher;
        bool zeit_zurueck;  // same size and old time: only the change time tells
    };
    for (auto const& f :
         {Fall{"andere Groesse", "nachher", false}, Fall{"gleiche Groesse, alte Zeit", "nachhe", true}}) {
        SCOPED_TRACE(f.name);
        fs::remove_all(neu);
        fs::create_directories(neu);
        schreiben(alt / "a", "vorher");
        test::mtime_setzen(alt / "a", zeit_2020);
        duenn(alt / "z.bin", off_t(2) << 30);  // its zeros are hashed: a while to copy
        auto lauf = starten_bis_temp(neu / "a");
        ASSERT_TRUE(temp_da(neu));
        schreiben(alt / "a", f.nachher);
        if (f.zeit_zurueck) test::mtime_setzen(alt / "a", zeit_2020);
        auto r = lauf.get();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.fehler(), "Schlussprüfung: a weicht ab oder fehlt");
        EXPECT_EQ(r.code(), gemeinsam::Fehlercode::allgemein);
        EXPECT_FALSE(fs::exists(neu / "a")) << "stale copy under the real name";
        EXPECT_FALSE(temp_uebrig(neu));

        auto weiter = ziehen();
        ASSERT_TRUE(weiter.ok()) << weiter.fehler();
        EXPECT_EQ(lesen(neu / "a"), f.nachher);
        EXPECT_FALSE(fs::exists(neu / "a (2)"));
        EXPECT_TRUE(weiter->umbenannt.empty()) << ordnerwahl::bericht_json(*weiter).dump();
    }
}

// The final check looks at many files at once: still the first changed file in
// plan order is named, and every stale copy goes, not only the first.
TEST_F(Umzug, TheFinalCheckNamesTheFirstChangedSourceAndRemovesEveryStaleCopy) {
    for (int i = 0; i < 1200; ++i) schreiben(alt / ("f" + std::to_string(1000 + i)), "vorher");
    duenn(alt / "z.bin", off_t(2) << 30);  // holds the move while the sources change
    auto lauf = starten_bis_temp(neu / "f2199");
    ASSERT_TRUE(temp_da(neu));
    for (char const* name : {"f1003", "f1010", "f1900", "f2199"}) schreiben(alt / name, "nachher");
    auto r = lauf.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler(), "Schlussprüfung: f1003 weicht ab oder fehlt");
    for (char const* name : {"f1003", "f1010", "f1900", "f2199"}) EXPECT_FALSE(fs::exists(neu / name)) << name;
    EXPECT_EQ(lesen(neu / "f1004"), "vorher");
    EXPECT_EQ(lesen(neu / "f2198"), "vorher");
    EXPECT_FALSE(temp_uebrig(neu));
}

// A source written to all through its copy: the copy cannot be the file, so
// it never gets the real name.
TEST_F(Umzug, ASourceChangingDuringItsCopyIsCaughtAndItsCopyRemoved) {
    schreiben(alt / "gross.bin", test::muster(8 << 20, 3));
    std::atomic<bool> fertig{false};
    std::atomic<unsigned> geschrieben{0};
    std::thread schreiber([&] {
        int fd = ::open((alt / "gross.bin").c_str(), O_WRONLY);
        for (unsigned i = 0; fd >= 0 && !fertig; ++i) {
            char c = char(i);
            if (::pwrite(fd, &c, 1, off_t(i * 4099u % (8u << 20))) == 1) ++geschrieben;
        }
        if (fd >= 0) ::close(fd);
    });
    while (geschrieben < 100) std::this_thread::yield();
    auto r = ziehen();
    fertig = true;
    schreiber.join();
    ASSERT_FALSE(r.ok());
    // Caught by the copy's proof, or, when the writer was held off during the
    // copy, by the final check: either way the copy never stays.
    EXPECT_THAT(r.fehler(), testing::AnyOf("Prüfung fehlgeschlagen: " + (neu / "gross.bin").string() +
                                               " weicht vom Original ab",
                                           "Schlussprüfung: gross.bin weicht ab oder fehlt"));
    EXPECT_FALSE(fs::exists(neu / "gross.bin"));
    EXPECT_FALSE(temp_uebrig(neu));
}

void ein_byte_kippen(fs::path const& pfad) {
    int fd = ::open(pfad.c_str(), O_RDWR);
    char c = 0;
    if (fd >= 0 && ::pread(fd, &c, 1, 0) == 1) {
        c = char(c ^ 1);
        (void)!::pwrite(fd, &c, 1, 0);
    }
    if (fd >= 0) ::close(fd);
}

// Whether the file system under `ordner` clones files: a clone is not read
// back, its source's identity stands for it.
bool klont(fs::path const& ordner) {
    schreiben(ordner / "klon-a", "k");
    int a = ::open((ordner / "klon-a").c_str(), O_RDONLY);
    int b = ::open((ordner / "klon-b").c_str(), O_WRONLY | O_CREAT, 0600);
    bool ja = a >= 0 && b >= 0 && ::ioctl(b, FICLONE, a) == 0;
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    fs::remove(ordner / "klon-a");
    fs::remove(ordner / "klon-b");
    return ja;
}

std::atomic<bool> quelle_aendern{false};

// A copy that is not the file it was made from never takes the real name, and
// the file's own proof says so before the final check could: the read-back
// from the device for a copy changed on its way, the look at the source after
// its copy for a source changed just then (same size, another time).
TEST_F(Umzug, TheProofCatchesACopyOrItsSourceChangedBetweenCopyAndProof) {
    struct Fall {
        char const* name;
        bool quelle;  // else the temporary copy is changed
    };
    haken.nach_kopie = [](fs::path const& quelle, fs::path const& temp) {
        if (quelle.filename() != "a") return;
        if (!quelle_aendern) return ein_byte_kippen(temp);
        ein_byte_kippen(quelle);
        test::mtime_setzen(quelle, zeit_2020);
    };
    for (auto const& f : {Fall{"source changed after its copy", true}, Fall{"copy changed before its proof", false}}) {
        SCOPED_TRACE(f.name);
        if (!f.quelle && klont(heim.pfad())) GTEST_SKIP() << "this file system clones; its copies are not read back";
        fs::remove_all(neu);
        fs::create_directories(neu);
        schreiben(alt / "a", test::muster(1 << 16, 5));
        quelle_aendern = f.quelle;
        auto r = ziehen();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.fehler(), "Prüfung fehlgeschlagen: " + (neu / "a").string() + " weicht vom Original ab");
        EXPECT_TRUE(fs::is_empty(neu));
    }
}

// One byte flipped, the modification time set back: only the bytes tell.
void ein_byte_kippen_zeit_halten(fs::path const& pfad) {
    struct stat st;
    if (::stat(pfad.c_str(), &st) != 0) return;
    ein_byte_kippen(pfad);
    timespec t[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, pfad.c_str(), t, 0);
}

// An extended attribute as sync clients set one; false where the file system has none.
bool sync_attribut(fs::path const& pfad) {
    if (::setxattr(pfad.c_str(), "user.sync", "1", 1, 0) == 0) return true;
    if (errno == ENOTSUP || errno == EOPNOTSUPP) return false;
    ADD_FAILURE() << "setxattr: " << std::strerror(errno);
    return true;
}

// What a row does to `a`: its source and its copy (the temporary copy while it
// is being copied, else the copy under its name).
using Eingriff = std::function<bool(fs::path const& quelle, fs::path const& kopie)>;
Eingriff eingriff_waehrend;
std::atomic<bool> halt_frei{true};

// Permissions, extended attributes or a touched time change no byte: the move
// goes through, whether they change during a file's copy or after it. A byte
// that did change still fails the file, and its copy is not kept.
TEST_F(Umzug, MetadataAloneFailsNoFileButChangedBytesDo) {
    struct Fall {
        char const* name;
        bool waehrend;       // during a's copy; else after it took its name, while the move is held
        Eingriff tun;        // false: not possible on this file system
        std::string fehler;  // empty: the move succeeds
        bool kopie_bleibt = true;
    };
    auto const schluss = std::string("Schlussprüfung: a weicht ab oder fehlt");
    auto const pruefung = "Prüfung fehlgeschlagen: " + (neu / "a").string() + " weicht vom Original ab";
    Fall const faelle[] = {
        {"chmod of the source", false, [](auto& q, auto&) { return ::chmod(q.c_str(), 0600) == 0; }, ""},
        {"chmod of the copy", false, [](auto&, auto& k) { return ::chmod(k.c_str(), 0600) == 0; }, ""},
        {"attribute on the copy", false, [](auto&, auto& k) { return sync_attribut(k); }, ""},
        {"attribute on the source", false, [](auto& q, auto&) { return sync_attribut(q); }, ""},
        {"touched source", false, [](auto& q, auto&) { return test::mtime_setzen(q, zeit_2020), true; }, ""},
        {"touched copy", false, [](auto&, auto& k) { return test::mtime_setzen(k, zeit_2020), true; }, ""},
        {"chmod of the source during its copy", true,
         [](auto& q, auto&) { return ::chmod(q.c_str(), 0600) == 0; }, ""},
        {"attribute on the source during its copy", true, [](auto& q, auto&) { return sync_attribut(q); },
         ""},
        {"a changed byte in the source", false, [](auto& q, auto&) { return ein_byte_kippen(q), true; },
         schluss, false},
        {"a changed byte in the source, its time kept", false,
         [](auto& q, auto&) { return ein_byte_kippen_zeit_halten(q), true; }, schluss, false},
        {"a changed byte in the source, an attribute on the copy", false,
         [](auto& q, auto& k) { return ein_byte_kippen_zeit_halten(q), sync_attribut(k); }, schluss, false},
        {"a changed byte in the copy", false, [](auto&, auto& k) { return ein_byte_kippen(k), true; },
         schluss},
        {"a changed byte in the source during its copy, its time kept", true,
         [](auto& q, auto&) { return ein_byte_kippen_zeit_halten(q), true; }, pruefung, false},
    };
    struct Zuruecksetzen {
        ~Zuruecksetzen() { halt_frei = true; }
    } zuruecksetzen;
    // `a` is touched while its copy is in its temporary file; `z` holds the
    // move before the final check until the test has touched `a`.
    haken.nach_kopie = [](fs::path const& quelle, fs::path const& temp) {
        if (quelle.filename() == "a" && eingriff_waehrend) (void)eingriff_waehrend(quelle, temp);
        for (int i = 0; i < 600000 && quelle.filename() == "z" && !halt_frei; ++i)
            std::this_thread::sleep_for(100us);
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        fs::remove_all(alt);
        fs::remove_all(neu);
        fs::create_directories(neu);
        schreiben(alt / "a", test::muster(3 << 16, 7));
        schreiben(alt / "z", "z");
        bool moeglich = true;
        eingriff_waehrend =
            f.waehrend ? Eingriff([&](auto& q, auto& k) { return moeglich = f.tun(q, k); }) : Eingriff();
        halt_frei = f.waehrend;
        auto lauf = std::async(std::launch::async, [this] { return ziehen(); });
        if (!f.waehrend) {
            for (int i = 0; i < 600000 && !fs::exists(neu / "a"); ++i) std::this_thread::sleep_for(100us);
            ASSERT_TRUE(fs::exists(neu / "a"));
            moeglich = f.tun(alt / "a", neu / "a");
            halt_frei = true;
        }
        auto r = lauf.get();
        if (!moeglich) {
            std::cout << "[  SKIPPED ] " << f.name << ": no user extended attributes here\n";
            continue;
        }
        if (f.fehler.empty()) {
            EXPECT_TRUE(r.ok()) << r.fehler();
            if (!r.ok()) continue;
            EXPECT_EQ(r->kopiert, 2u);
            EXPECT_EQ(lesen(neu / "a"), lesen(alt / "a"));
        } else {
            EXPECT_FALSE(r.ok()) << "the move went through";
            if (r.ok()) continue;
            EXPECT_EQ(r.fehler(), f.fehler);
            if (!f.kopie_bleibt) {
                EXPECT_FALSE(fs::exists(neu / "a")) << "a copy of a changed source was kept";
            }
        }
        EXPECT_FALSE(temp_uebrig(neu));
    }
    eingriff_waehrend = {};
}

// A copy changed between taking its name and the move's note of it is not
// the file that was proven: the final check compares its bytes and fails it.
TEST_F(Umzug, ACopyChangedAsItTakesItsNameFailsTheFinalCheck) {
    haken.nach_umbenennen = [](fs::path const& ziel) {
        if (ziel.filename() == "a") ein_byte_kippen(ziel);
    };
    schreiben(alt / "a", test::muster(3 << 16, 7));
    // The copy keeps this time, so the flip shows in it whatever the file
    // system's clock granularity.
    test::mtime_setzen(alt / "a", zeit_2020);
    schreiben(alt / "z", "z");
    auto r = ziehen();
    ASSERT_FALSE(r.ok()) << "the changed copy passed the final check";
    EXPECT_EQ(r.fehler(), "Schlussprüfung: a weicht ab oder fehlt");
    EXPECT_FALSE(temp_uebrig(neu));
}

// An entry whose metadata cannot be read ends the plan with its path and the
// system's text; nothing is copied.
void plan_scheitert(Umzug& t, fs::path const& eintrag, int code) {
    auto r = t.ziehen();
    ASSERT_FALSE(r.ok()) << "the unreadable entry was dropped silently";
    EXPECT_EQ(r.fehler(), eintrag.string() + ": " + gemeinsam::os_fehler(code));
    EXPECT_TRUE(fs::is_empty(t.neu));
}

TEST_F(Umzug, APlanEntryBeyondThePathLimitFailsThePlan) {
    // Works as root too: no permission is needed to hit the limit.
    schreiben(alt / "a.txt", "a");
    test::ZuLangerEintrag zu_lang(alt);
    plan_scheitert(*this, zu_lang.pfad(), ENAMETOOLONG);
}

TEST_F(Umzug, APlanEntryInAFolderWithoutSearchRightFailsThePlan) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root passes any permission check; the path-limit test covers this as root";
    schreiben(alt / "zu/f", "f");
    fs::permissions(alt / "zu", fs::perms(0400));
    plan_scheitert(*this, alt / "zu/f", EACCES);
    fs::permissions(alt / "zu", fs::perms(0700));
}

pid_t toter_prozess() {
    pid_t kind = ::fork();
    if (kind == 0) _exit(0);
    ::waitpid(kind, nullptr, 0);
    return kind;
}

// A crash leaves temporary files of our own pattern; the resume clears those
// whose writer is gone before it plans, and nothing else of the target, and
// never anything behind a link.
TEST_F(Umzug, TheResumeRemovesLeftoverTemporaryFilesOfDeadWriters) {
    pid_t const p = toter_prozess();
    std::string const tot = std::to_string(p);
    schreiben(alt / "sub/x", "x");
    for (auto name : {"/" + test::tmp_von(p, 7), "/sub/" + test::tmp_von(p, 23)}) {
        schreiben(neu.string() + name, "half");
        test::veralten(neu.string() + name);
    }
    std::vector<std::string> bleiben = {".lorvo-tmp-notizen", test::tmp_von(p, 2) + ".txt",
                                        "sub/" + test::tmp_von(p, 2) + " (2)", test::tmp_von(::getpid(), 5),
                                        ".lorvo-tmp-" + tot + "-7"};
    for (auto const& name : bleiben) {
        schreiben(neu / name, "the user's");
        test::veralten(neu / name);
    }
    fs::create_directories(neu / test::tmp_von(p, 5));
    fs::path draussen = heim.pfad() / "draussen";
    schreiben(draussen / test::tmp_von(p, 1), "behind a link");
    test::veralten(draussen / test::tmp_von(p, 1));
    fs::create_directory_symlink(draussen, neu / "verweis");
    auto r = ziehen();
    ASSERT_TRUE(r.ok()) << r.fehler();
    EXPECT_FALSE(fs::exists(neu / test::tmp_von(p, 7)));
    EXPECT_FALSE(fs::exists(neu / "sub" / test::tmp_von(p, 23)));
    for (auto const& name : bleiben) EXPECT_EQ(lesen(neu / name), "the user's") << name;
    EXPECT_TRUE(fs::is_directory(neu / test::tmp_von(p, 5)));
    EXPECT_EQ(lesen(draussen / test::tmp_von(p, 1)), "behind a link");
    EXPECT_EQ(lesen(neu / "sub/x"), "x");
}

// A move's target is noted while it runs: a start after a crash sweeps it,
// and so does noting another target (the old one was chosen away from).
TEST_F(Umzug, AnAbandonedTargetIsSweptAtStartOrWhenChosenAwayFrom) {
    std::string const rest = "o/" + test::tmp_von(toter_prozess(), 3);
    fs::path konfig = heim.pfad() / "konfig";
    fs::create_directories(konfig);
    fs::path a = heim.pfad() / "ziel-a", b = heim.pfad() / "ziel-b";
    for (auto const& z : {a, b}) {
        schreiben(z / "fertig.txt", "proven");
        schreiben(z / rest, "half");
        test::veralten(z / rest);
        ASSERT_TRUE(ablage::marke_setzen(z, ablage::status_umzug, alt, std::nullopt));
    }
    ordnerwahl::umzugsziel_merken(konfig, a);
    EXPECT_TRUE(fs::exists(a / rest)) << "a running move's target is not swept";
    ordnerwahl::umzugsziel_merken(konfig, b);
    EXPECT_FALSE(fs::exists(a / rest));
    EXPECT_TRUE(fs::exists(b / rest));
    ordnerwahl::verwaistes_umzugsziel_aufraeumen(konfig);
    EXPECT_FALSE(fs::exists(b / rest));
    EXPECT_FALSE(fs::exists(konfig / ordnerwahl::umzugsziel_datei));
    for (auto const& z : {a, b}) EXPECT_EQ(lesen(z / "fertig.txt"), "proven");
}

// The record is read back only as what the move made: an absolute target on
// the move's device carrying the move's own marker. Any other record is
// dropped with one line and sweeps nothing.
TEST_F(Umzug, ARecordThatIsNotTheMovesOwnSweepsNothing) {
    pid_t const tot = toter_prozess();
    fs::path konfig = heim.pfad() / "konfig";
    fs::create_directories(konfig);
    fs::path const datei = konfig / ordnerwahl::umzugsziel_datei;
    std::string const rest = "tief/" + test::tmp_von(tot, 7);
    auto geraet = [](fs::path const& p) {
        struct stat st;
        ::lstat(p.c_str(), &st);
        return static_cast<std::uint64_t>(st.st_dev);
    };
    auto vermerk = [](fs::path const& ziel, std::optional<std::string> von, std::uint64_t am, std::uint64_t g) {
        return gemeinsam::json_schoen({{"ziel", ziel.string()},
                                       {"von", von ? gemeinsam::json(*von) : gemeinsam::json(nullptr)},
                                       {"am", am},
                                       {"geraet", g}});
    };
    fs::path const heimat = heim.pfad() / "heimat";  // stands for $HOME: no move made it
    fs::path const fremd = heim.pfad() / "fremd";    // an app folder, but no move's target
    fs::path const relativ = heim.pfad() / "arbeit" / "ziel";
    struct Fall {
        char const* name;
        fs::path ordner;  // where the record points; its leftover must stay
        std::function<std::string()> text;
    } faelle[] = {
        {"the home folder, as a bare path", heimat, [&] { return heimat.string(); }},
        {"the home folder, as a record", heimat, [&] { return vermerk(heimat, std::nullopt, 0, geraet(heimat)); }},
        {"a relative path, as a bare path", relativ, [&] { return std::string("ziel"); }},
        {"a relative path, as a record", relativ,
         [&] {
             auto m = ablage::marke_lesen(relativ);
             return vermerk("ziel", m->von, m->am, geraet(relativ));
         }},
        {"a folder whose marker is not a move's", fremd,
         [&] {
             auto m = ablage::marke_lesen(fremd);
             return vermerk(fremd, m->von, m->am, geraet(fremd));
         }},
        {"a move's marker of another move", relativ,
         [&] {
             auto m = ablage::marke_lesen(relativ);
             return vermerk(relativ, m->von, m->am + 1, geraet(relativ));
         }},
        {"another device", relativ,
         [&] {
             auto m = ablage::marke_lesen(relativ);
             return vermerk(relativ, m->von, m->am, geraet(relativ) + 1);
         }},
        {"a link to a move's target", heim.pfad() / "verweis",
         [&] {
             auto m = ablage::marke_lesen(relativ);
             return vermerk(heim.pfad() / "verweis", m->von, m->am, geraet(relativ));
         }},
    };
    fs::path const arbeit_vorher = fs::current_path();
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        for (auto const& o : {heimat, fremd, relativ}) {
            schreiben(o / rest, "the user's");
            test::veralten(o / rest);
        }
        ASSERT_TRUE(ablage::marke_setzen(fremd, ablage::status_aktiv, std::nullopt, std::nullopt));
        ASSERT_TRUE(ablage::marke_setzen(relativ, ablage::status_umzug, alt, std::nullopt));
        std::error_code ec;
        fs::remove(heim.pfad() / "verweis", ec);
        fs::create_directory_symlink(relativ, heim.pfad() / "verweis");
        schreiben(datei, f.text());
        fs::current_path(relativ.parent_path());
        testing::internal::CaptureStderr();
        ordnerwahl::verwaistes_umzugsziel_aufraeumen(konfig);
        std::string fehler = testing::internal::GetCapturedStderr();
        fs::current_path(arbeit_vorher);
        for (auto const& o : {heimat, fremd, relativ}) EXPECT_EQ(lesen(o / rest), "the user's") << o;
        EXPECT_FALSE(fs::exists(datei)) << "the record is dropped";
        EXPECT_EQ(std::count(fehler.begin(), fehler.end(), '\n'), 1) << fehler;
        EXPECT_TRUE(fehler.starts_with("Lorvo-Desktop: ")) << fehler;
    }
    // The move's own record still sweeps its target, and says nothing.
    ordnerwahl::umzugsziel_merken(konfig, relativ);
    testing::internal::CaptureStderr();
    ordnerwahl::verwaistes_umzugsziel_aufraeumen(konfig);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(relativ / rest));
    EXPECT_FALSE(fs::exists(datei));
}

// A record naming the root is dropped at once instead of walking the machine.
TEST_F(Umzug, ARecordNamingTheRootIsDroppedWithoutAWalk) {
    fs::path konfig = heim.pfad() / "konfig";
    fs::create_directories(konfig);
    for (std::string text : {std::string("/"), gemeinsam::json_schoen({{"ziel", "/"}, {"von", nullptr}, {"am", 0}, {"geraet", 0}})}) {
        schreiben(konfig / ordnerwahl::umzugsziel_datei, text);
        testing::internal::CaptureStderr();
        ordnerwahl::verwaistes_umzugsziel_aufraeumen(konfig);
        std::string fehler = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(fs::exists(konfig / ordnerwahl::umzugsziel_datei)) << text;
        EXPECT_EQ(std::count(fehler.begin(), fehler.end(), '\n'), 1) << fehler;
    }
}

// The move killed at random points: every real name in the target holds a
// whole file equal to its source, and the resume finishes the move.
TEST_F(Umzug, KilledAtRandomPointsEveryRealNameHoldsAWholeFileAndTheResumeFinishes) {
    std::mt19937 zufall(7);
    unsigned anzahl = 0;
    for (unsigned i = 0; i < 150; ++i, ++anzahl)
        schreiben(alt / ("o" + std::to_string(i % 6)) / ("f" + std::to_string(i)),
                  test::muster(zufall() % 24000, i));
    for (unsigned i = 0; i < 3; ++i, ++anzahl)
        schreiben(alt / ("g" + std::to_string(i)), test::muster(1 << 20, 99 + i));
    auto quelle = abbild(alt);

    // A child process runs the move; it shares nothing with this one but the disk.
    auto kind = [&](fs::path const& ziel) {
        pid_t pid = ::fork();
        if (pid == 0) {
            test::Testschale schale;
            ablage::Wahl wahl(std::nullopt, ablage::Konfig{});
            _exit(ordnerwahl::umzug_ausfuehren(schale, wahl.abbrechen(), alt, ziel).ok() ? 0 : 1);
        }
        return pid;
    };
    auto warten = [](pid_t pid) {
        int status = 0;
        for (int i = 0; i < 6000; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) return status;
            std::this_thread::sleep_for(5ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    };

    fs::path probe = heim.pfad() / "probe";
    fs::create_directories(probe);
    auto t0 = std::chrono::steady_clock::now();
    pid_t p = kind(probe);
    ASSERT_GT(p, 0);
    ASSERT_EQ(warten(p), 0);
    auto dauer = std::chrono::steady_clock::now() - t0;
    fs::remove_all(probe);

    for (int versuch = 0; versuch < 8; ++versuch) {
        SCOPED_TRACE(versuch);
        pid_t pid = kind(neu);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(dauer * (zufall() % 1000) / 1000);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        for (auto const& [rel, k] : abbild(neu)) {
            if (fs::path(rel).filename().string().starts_with(".lorvo-tmp-")) continue;
            SCOPED_TRACE(rel);
            ASSERT_TRUE(quelle.count(rel));
            EXPECT_EQ(k, quelle.at(rel)) << "not the whole file";
        }
    }
    // Given up: the killed writers' temporary files go, every proven file stays.
    fs::path aufgegeben = heim.pfad() / "aufgegeben";
    fs::copy(neu, aufgegeben, fs::copy_options::recursive);
    auto vorher = abbild(aufgegeben);
    ordnerwahl::umzugsreste_entfernen(aufgegeben);
    EXPECT_FALSE(temp_uebrig(aufgegeben));
    for (auto const& [rel, k] : abbild(aufgegeben)) EXPECT_EQ(k, vorher.at(rel)) << rel;
    // Resumed: the move finishes and leaves none either.
    auto r = ziehen();
    ASSERT_TRUE(r.ok()) << r.fehler();
    EXPECT_EQ(r->kopiert + r->gleich, anzahl);
    EXPECT_EQ(abbild(neu), quelle);
    EXPECT_FALSE(temp_uebrig(neu));
}

}  // namespace

// A mount inside the move's target is another file system the move did not
// fill: the sweep stays out of it.
TEST_F(Umzug, TheTargetSweepDoesNotCrossIntoAnotherMount) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse on this machine";
    pid_t const tot = toter_prozess();
    fs::path konfig = heim.pfad() / "konfig";
    fs::path quelle = heim.pfad() / "quelle";
    fs::create_directories(konfig);
    fs::create_directories(neu / "eingehaengt");
    std::string const rest = test::tmp_von(tot, 4);
    for (auto const& o : {neu, quelle}) {
        schreiben(o / rest, "half");
        test::veralten(o / rest);
    }
    int r = test::ausfuehren({"bindfs", quelle.string(), (neu / "eingehaengt").string()});
    if (r == -1) GTEST_SKIP() << "bindfs is not installed (scripts/deps.sh installs it)";
    if (r != 0) GTEST_SKIP() << "bindfs could not mount here (exit " << r << ")";
    ASSERT_TRUE(ablage::marke_setzen(neu, ablage::status_umzug, alt, std::nullopt));
    ordnerwahl::umzugsziel_merken(konfig, neu);
    ordnerwahl::verwaistes_umzugsziel_aufraeumen(konfig);
    bool drinnen = fs::exists(quelle / rest);
    test::ausfuehren({"fusermount", "-uz", (neu / "eingehaengt").string()});
    EXPECT_FALSE(fs::exists(neu / rest));
    EXPECT_TRUE(drinnen) << "swept through the mount";
}
