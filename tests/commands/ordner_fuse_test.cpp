// The file commands on a FUSE file system (bindfs over the test HOME's
// Documents folder, so the default account folder lies on it).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "support/ordner_fixture.h"
#include "support/prozess.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using test::ausgang;
using test::ausfuehren;
using test::lesen;

// Mounts bindfs over the test home's Documents folder before the app starts, so the default
// account folder the app opens lies on FUSE. SetUp skips if there is no /dev/fuse or bindfs, and
// asserts the open root is reachable and equal to konto.
struct AufFuse : test::FrischesKonto {
    fs::path quelle, wurzel;
    bool gemountet = false;

    void SetUp() override {
        FrischesKonto::SetUp();
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse on this machine";
        quelle = heim.pfad() / "quelle";
        fs::create_directories(quelle);
        // bindfs returns once the mount is up.
        int r = ausfuehren({"bindfs", quelle.string(), doku.string()});
        if (r == -1) GTEST_SKIP() << "bindfs is not installed (scripts/deps.sh installs it)";
        if (r != 0) GTEST_SKIP() << "bindfs could not mount here (exit " << r << ")";
        gemountet = true;
        // The app starts only after the mount, so its root lies on the FUSE file system.
        starten();
        auto stand = rufen("ordner_wurzel");
        ASSERT_TRUE(stand["erreichbar"].get<bool>()) << stand.dump();
        wurzel = stand["pfad"].get<std::string>();
        ASSERT_EQ(wurzel, konto);
    }
    void TearDown() override {
        // The app is discarded before the mount is detached.
        app.reset();
        if (gemountet && umount2(doku.c_str(), MNT_DETACH) != 0)
            ausfuehren({"fusermount", "-uz", doku.string()});
    }
    std::string befehl(std::string const& name, aufruf::json argumente) {
        return ausgang(app->rufen(name, std::move(argumente)));
    }
};

TEST_F(AufFuse, RenameNeverReplacesAndStillWorks) {
    test::schreiben(wurzel / "a.txt", "a");
    test::schreiben(wurzel / "b.txt", "b");
    test::schreiben(wurzel / "Kurs/blatt.md", "blatt");
    struct Fall {
        char const* von;
        char const* nach;
        std::string erwartet;
    } faelle[] = {
        {"a.txt", "c.txt", "ok"},
        {"c.txt", "b.txt", "belegt"},
        {"Kurs", "Archiv/2024/Kurs", "ok"},
        {"b.txt", "Archiv/2024/Kurs/blatt.md", "belegt"},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(std::string(f.von) + " -> " + f.nach);
        EXPECT_EQ(befehl("ordner_rename", {{"from", f.von}, {"to", f.nach}}), f.erwartet);
    }
    EXPECT_EQ(lesen(wurzel / "c.txt"), "a");
    EXPECT_EQ(lesen(wurzel / "b.txt"), "b");
    EXPECT_EQ(lesen(wurzel / "Archiv/2024/Kurs/blatt.md"), "blatt");
    EXPECT_FALSE(fs::exists(wurzel / "a.txt"));
    EXPECT_FALSE(fs::exists(wurzel / "Kurs"));
}

// Off the home's device an item goes to the trash at the top of its mount,
// its path recorded relative to that top.
TEST_F(AufFuse, ItemsGoToTheTrashAtTheTopOfTheirMount) {
    std::string const uid = std::to_string(getuid());
    fs::path const klebrig = doku / "klebrig";
    struct Fall {
        char const* name;
        std::function<void()> vorbereiten;
        fs::path korb;
    } faelle[] = {
        {"no .Trash", [] {}, doku / (".Trash-" + uid)},
        {".Trash with the sticky bit",
         [&] {
             fs::create_directory(doku / ".Trash");
             ASSERT_EQ(chmod((doku / ".Trash").c_str(), 01777), 0);
         },
         doku / ".Trash" / uid},
        {".Trash without the sticky bit",
         [&] {
             fs::create_directory(doku / ".Trash");
             ASSERT_EQ(chmod((doku / ".Trash").c_str(), 0777), 0);
         },
         doku / (".Trash-" + uid)},
        {".Trash a link to a sticky folder",
         [&] {
             fs::create_directory(klebrig);
             ASSERT_EQ(chmod(klebrig.c_str(), 01777), 0);
             fs::create_directory_symlink(klebrig, doku / ".Trash");
         },
         doku / (".Trash-" + uid)},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        // Each case starts with no trash folders at the mount top.
        for (fs::path p : {doku / ".Trash", doku / (".Trash-" + uid), klebrig}) fs::remove_all(p);
        f.vorbereiten();
        test::schreiben(wurzel / "Kurs/Blatt 1.md", "eins");
        test::schreiben(wurzel / "Alt/a.md", "alt");
        ASSERT_EQ(befehl("ordner_loeschen", {{"path", "Kurs/Blatt 1.md"}}), "ok");
        ASSERT_EQ(befehl("ordner_rmdir", {{"path", "Alt"}, {"recursive", true}}), "ok");
        EXPECT_EQ(lesen(f.korb / "files/Blatt 1.md"), "eins");
        EXPECT_EQ(lesen(f.korb / "files/Alt/a.md"), "alt");
        // The path is relative to the mount top, with the space percent-encoded as %20.
        EXPECT_EQ(lesen(f.korb / "info/Blatt 1.md.trashinfo")
                      .rfind("[Trash Info]\nPath=Lorvo/Kurs/Blatt%201.md\n", 0),
                  0u);
        EXPECT_EQ(lesen(f.korb / "info/Alt.trashinfo").rfind("[Trash Info]\nPath=Lorvo/Alt\n", 0), 0u);
        // Whichever trash is chosen ends up with mode 0700.
        EXPECT_EQ(test::rechte(f.korb) & 0777, 0700u);
        EXPECT_FALSE(fs::exists(wurzel / "Kurs/Blatt 1.md"));
        // The home trash stays unused for items on this mount.
        EXPECT_FALSE(fs::exists(heim.pfad() / ".local/share/Trash/files"));
    }
}

// Through a link inside the open folder the item is recorded below the top
// where it really lies.
TEST_F(AufFuse, TheMountTrashRecordsTheRealPathBehindALink) {
    std::string const uid = std::to_string(getuid());
    test::schreiben(wurzel / "deep/er/x.txt", "x");
    fs::create_directory_symlink("deep/er", wurzel / "lnk");
    ASSERT_EQ(befehl("ordner_loeschen", {{"path", "lnk/x.txt"}}), "ok");
    // The link name lnk is replaced by the real folders deep/er.
    EXPECT_EQ(lesen(doku / (".Trash-" + uid) / "info/x.txt.trashinfo")
                  .rfind("[Trash Info]\nPath=Lorvo/deep/er/x.txt\n", 0),
              0u);
}

// A mount's trash must be this user's and closed to others: a shared .Trash
// whose $uid folder fails that is passed over, a .Trash-$uid that fails it
// refuses the item, which stays.
TEST_F(AufFuse, AMountTrashOthersCanReachOrOwnIsRefused) {
    std::string const uid = std::to_string(getuid());
    fs::path const eigen = doku / (".Trash-" + uid);
    fs::path const geteilt = doku / ".Trash" / uid;
    struct Fall {
        char const* name;
        fs::path ort;
        unsigned modus;
        bool fremd;
        std::optional<fs::path> korb;  // none: refused
    } faelle[] = {
        {".Trash-$uid open to all", eigen, 0777, false, std::nullopt},
        {".Trash-$uid readable by the group", eigen, 0750, false, std::nullopt},
        {".Trash-$uid of another user", eigen, 0700, true, std::nullopt},
        {".Trash-$uid/files open to all", eigen / "files", 0777, false, std::nullopt},
        {".Trash/$uid open to all", geteilt, 0777, false, eigen},
        {".Trash/$uid of another user", geteilt, 0700, true, eigen},
        {".Trash/$uid private", geteilt, 0700, false, geteilt},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        // Giving a folder to another user needs root, so those cases are skipped otherwise.
        if (f.fremd && geteuid() != 0) continue;
        for (fs::path p : {doku / ".Trash", eigen}) fs::remove_all(p);
        fs::create_directories(f.ort);
        if (f.ort.parent_path() == doku / ".Trash") {
            // The shared .Trash gets the sticky bit, so only the <uid> folder's mode and owner
            // decide the case.
            ASSERT_EQ(chmod((doku / ".Trash").c_str(), 01777), 0);
        }
        ASSERT_EQ(chmod(f.ort.c_str(), f.modus), 0);
        if (f.fremd) {
            // getuid() + 4242 stands for an owner other than the current user.
            ASSERT_EQ(chown(f.ort.c_str(), getuid() + 4242, getgid()), 0);
        }
        test::schreiben(wurzel / "a.txt", "a");
        auto text = befehl("ordner_loeschen", {{"path", "a.txt"}});
        if (f.korb) {
            EXPECT_EQ(text, "ok");
            EXPECT_EQ(lesen(*f.korb / "files/a.txt"), "a");
            continue;
        }
        EXPECT_EQ(text.rfind("Papierkorb: ", 0), 0u) << text;
        EXPECT_EQ(lesen(wurzel / "a.txt"), "a");
        // A refused trash keeps the mode it had. The item stays in the open folder.
        EXPECT_EQ(test::rechte(f.ort) & 0777, f.modus);
    }
}

}  // namespace
