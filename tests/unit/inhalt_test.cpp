// The folder survey, the offloaded count, free names and the network rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "ablage/inhalt.h"
#include "support/tmp_namen.h"
#include "support/testschale.h"
#include "system/netz.h"

namespace {

namespace fs = std::filesystem;
using ablage::freier_name;
using ablage::inhalt_erfassen;

// Creates every missing parent folder first, so a test can place a file at any depth in one call.
// The stream is a temporary, so the file is written and closed by the end of the statement, before
// the next line looks at the folder.
void anlegen(fs::path const& p, std::string const& inhalt = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << inhalt;
}

// Matching is on exact bytes. Other letter case ("icon\r", "Desktop.ini", ".ds_store"), the prefix
// somewhere other than the start ("x.lorvo-tmp-1"), and a suffix after the folder file's name
// (".bak") are all expected not to be ignored. "Icon\r" is built with an explicit length so that
// the carriage return is part of the name.
TEST(Ignoriert, NamesOfBookkeeping) {
    struct Fall {
        std::string name;
        bool ignoriert;
    } faelle[] = {
        {".DS_Store", true},     {".localized", true},    {"Thumbs.db", true},
        {"desktop.ini", true},   {std::string("Icon\r", 5), true}, {".lorvo-ordner.json", true},
        {test::tmp_von(123, 4), true}, {test::tmp_von(123, 4, "0123456789abcdef", "fedcba9876543210"), true},
        // Every name of 11 bytes or more with the prefix, whoever made it.
        {".lorvo-tmp-", true},   {".lorvo-tmp-123-4", true},       {".lorvo-tmp-x", true},
        {test::tmp_von(123, 4) + ".md", true},                      {".lorvo-tmp", false},
        {"Icon", false},         {"icon\r", false},       {"Desktop.ini", false},
        {".ds_store", false},    {"x.lorvo-tmp-1", false}, {".lorvo-ordner.json.bak", false},
    };
    // The name is streamed into the failure message so that a failing row shows which case it was.
    for (auto const& f : faelle) EXPECT_EQ(ablage::wird_ignoriert(f.name), f.ignoriert) << f.name;
}

// The number goes before the last dot, so "Archiv.tar.gz" becomes "Archiv.tar (2).gz". A name
// whose only dot is the leading one has no extension, so ".hidden" gets the number at its end.
// Folders and files share one name space: the folder "Notes (2)" pushes "Notes" to (3), while
// "Notes.txt" only meets itself and gets (2).
TEST(FreierName, NextNumberKeepsTheExtension) {
    test::Heim heim;
    auto o = heim.pfad() / "ort";
    fs::create_directories(o / "Notes");
    fs::create_directories(o / "Notes (2)");
    anlegen(o / "Notes.txt");
    anlegen(o / "Archiv.tar.gz");
    fs::create_symlink(o / "nirgends", o / "Bild (2).png");  // a broken link still takes the name
    EXPECT_EQ(freier_name(o, "Notes"), "Notes (3)");
    EXPECT_EQ(freier_name(o, "Notes.txt"), "Notes (2).txt");
    EXPECT_EQ(freier_name(o, "Archiv.tar.gz"), "Archiv.tar (2).gz");
    // ".hidden" and "Bild.png" do not exist, yet the results are numbered. So the expected values
    // show that freier_name starts at (2) even when the plain name is free.
    EXPECT_EQ(freier_name(o, ".hidden"), ".hidden (2)");
    EXPECT_EQ(freier_name(o, "Bild.png"), "Bild (3).png");
}

TEST(FreierName, NoneAfter999) {
    test::Heim heim;
    auto o = heim.pfad() / "voll";
    fs::create_directories(o);
    // Fills (2) through (998), which is 997 files, so (999) is the only candidate left. Once that
    // is taken too, the result is nullopt rather than (1000), so 999 is the last number tried.
    for (int n = 2; n <= 998; ++n) anlegen(o / ("a (" + std::to_string(n) + ").md"));
    EXPECT_EQ(freier_name(o, "a.md"), "a (999).md");
    anlegen(o / "a (999).md");
    EXPECT_EQ(freier_name(o, "a.md"), std::nullopt);
}

// The ignored names are dropped in subfolders too ("sub/desktop.ini"). The hidden folder
// ".obsidian" still counts, because only the listed names are skipped, not every dot name.
TEST(Inhalt, CountsWithoutIgnoredNamesAndLinks) {
    test::Heim heim;
    auto o = heim.pfad() / "kurs";
    anlegen(o / "a.pdf");
    anlegen(o / "sub/b.md");
    anlegen(o / "sub/desktop.ini");
    anlegen(o / ".lorvo-ordner.json", "{}");
    anlegen(o / test::tmp_von(1, 2));
    anlegen(o / "Thumbs.db");
    fs::create_directories(o / ".obsidian");
    anlegen(heim.pfad() / "draussen/x/y/z.txt");
    fs::create_directory_symlink(heim.pfad() / "draussen", o / "link");  // counted as one file, not entered
    fs::create_directory_symlink(o, o / "sub/zurueck");                  // a cycle is not entered either
    auto i = inhalt_erfassen(o);
    EXPECT_EQ(i.dateien, 4u);  // a.pdf, b.md, link, zurueck
    EXPECT_EQ(i.ordner, 2u);   // sub, .obsidian
    EXPECT_FALSE(i.gekuerzt);

    auto a = ablage::ausgelagert_zaehlen(o);  // nothing is ever offloaded here; the walk ends
    EXPECT_EQ(a.anzahl, 0u);
    EXPECT_EQ(a.bytes, 0u);

    // A folder that holds only ignored names counts as empty. A path that does not exist yields
    // zero instead of an error.
    auto leer = heim.pfad() / "leer";
    anlegen(leer / "desktop.ini");
    anlegen(leer / "Thumbs.db");
    auto l = inhalt_erfassen(leer);
    EXPECT_EQ(l.dateien + l.ordner, 0u);
    EXPECT_EQ(inhalt_erfassen(heim.pfad() / "gibt-es-nicht").dateien, 0u);
}

TEST(Inhalt, EntersFolders24LevelsDeep) {
    test::Heim heim;
    fs::path p = heim.pfad() / "tief";
    // Each round writes "f" into the folder of depth t and then descends into "d". Depths 0..26
    // therefore each hold one file. The create_directories after the loop adds the folder of depth
    // 27, which holds nothing.
    for (int t = 0; t <= 26; ++t) {
        anlegen(p / "f");
        p /= "d";
    }
    fs::create_directories(p);
    // Folders at depth 1..27 exist; those of depth 1..25 are counted (25 is seen in the
    // listing of 24), and files are read from the folders of depth 0..24.
    auto i = inhalt_erfassen(heim.pfad() / "tief");
    EXPECT_EQ(i.ordner, 25u);
    EXPECT_EQ(i.dateien, 25u);
}

TEST(Inhalt, StopsAt200000Entries) {
    test::Heim heim;
    // In memory where the machine has it, as names of one file: 200000 entries
    // cost no disk and no inodes.
    std::string vorlage = "/dev/shm/lorvo-test-XXXXXX";
    // mkdtemp fills in the X's in place and returns null on failure; in that case the test falls
    // back to the home folder of the Heim.
    fs::path basis = mkdtemp(vorlage.data()) ? fs::path(vorlage) : heim.pfad();
    struct Weg {
        fs::path p;
        ~Weg() {
            // The error_code overload of remove_all reports failure instead of throwing, so
            // nothing can escape the destructor. The prefix check keeps it from removing anything
            // outside /dev/shm.
            std::error_code ec;
            if (p.string().starts_with("/dev/shm/")) fs::remove_all(p, ec);
        }
    } weg{basis};
    auto o = basis / "gross";
    fs::create_directories(o / "teil");
    anlegen(basis / "eine");
    // Hard links add directory entries without new inodes or bytes. Together with "teil" there are
    // 199999 entries, one below the limit. Adding "letzte" reaches exactly 200000, and that is
    // where gekuerzt turns true. ASSERT stops at the first failing link and reports n.
    for (int n = 0; n < 199998; ++n)  // with the folder "teil": 199999 entries
        ASSERT_EQ(::link((basis / "eine").c_str(), (o / "teil" / std::to_string(n)).c_str()), 0) << n;
    auto i = inhalt_erfassen(o);
    EXPECT_EQ(i.dateien + i.ordner, 199999u);
    EXPECT_FALSE(i.gekuerzt);
    anlegen(o / "letzte");
    i = inhalt_erfassen(o);
    EXPECT_EQ(i.dateien + i.ordner, 200000u);
    EXPECT_TRUE(i.gekuerzt);
}

TEST(Netz, TextRule) {
    struct Fall {
        char const* text;
        bool netz;
    } faelle[] = {
        {R"(\\?\UNC\server\share\x)", true}, {R"(\\server\share)", true}, {R"(\\)", true},
        {R"(\\?)", true},                    {R"(\\?\C:\Users)", false},  {R"(\\?\)", false},
        {R"(C:\Users)", false},              {"/home/a", false},          {"//server/share", false},
    };
    // Only the doubled-backslash form counts as network. "\\?\" is followed either by "UNC"
    // (network) or by a drive (local), and "\\?\" alone is local. A forward-slash "//server/share"
    // is not network under the text rule.
    for (auto const& f : faelle) EXPECT_EQ(ablage::netzpfad_text(f.text), f.netz) << f.text;
}

// Type names must match whole: "fuse", "fuse.portal", "nfsd" and "9p2000" are refused even though
// they resemble accepted names, and an empty type is refused.
TEST(Netz, MountTypes) {
    for (auto typ : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "ceph", "glusterfs", "fuse.rclone",
                     "fuse.gvfsd-fuse", "9p"})
        EXPECT_TRUE(sys::netz_dateisystem(typ)) << typ;
    for (auto typ : {"ext4", "btrfs", "tmpfs", "fuse", "fuse.portal", "overlay", "nfsd", "9p2000", ""})
        EXPECT_FALSE(sys::netz_dateisystem(typ)) << typ;

    // The text has the mountinfo layout. The third field is major:minor, and the type follows the
    // " - " separator, after optional fields such as "shared:5 master:1". The escaped space "\040"
    // in a mount point must not shift the fields.
    std::string const info =
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 27 0:52 / /mnt/nas rw,relatime shared:5 master:1 - nfs4 nas:/export rw,vers=4.2\n"
        "41 27 0:53 / /home/a/Entfernt\\040Ordner rw - fuse.sshfs a@host:/ rw,user_id=0\n";
    EXPECT_EQ(sys::mounttyp(info, 254, 0), "ext4");
    EXPECT_EQ(sys::mounttyp(info, 0, 52), "nfs4");
    EXPECT_EQ(sys::mounttyp(info, 0, 53), "fuse.sshfs");
    // Device 0:5 must not match 0:52 or 0:53 by prefix, and an unlisted device gives nullopt.
    EXPECT_EQ(sys::mounttyp(info, 0, 5), std::nullopt);

    test::Heim heim;
    EXPECT_FALSE(ablage::netzpfad(heim.pfad()));
}

}  // namespace
