// File hand-over through the real command handler and the test shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/baum.h"
#include "support/testschale.h"

namespace {

namespace fs = std::filesystem;

using test::lesen;

// Creates any missing parent folders first, then writes the bytes in binary mode, truncating what
// was there. The hand-over failure test also uses it with empty content to put a plain file where
// the hand-over folder should be.
void schreiben(fs::path const& p, std::string const& inhalt) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << inhalt;
}

// Lists only the direct entries of one folder, by name, sorted so tests can compare against a
// literal vector whatever order the directory yields. A missing folder makes directory_iterator
// throw, which fails the test.
std::vector<std::string> eintraege(fs::path const& ordner) {
    std::vector<std::string> namen;
    for (auto const& e : fs::directory_iterator(ordner)) namen.push_back(e.path().filename().string());
    std::sort(namen.begin(), namen.end());
    return namen;
}

// Each test gets a fresh home and shell. Because oeffnen is initialised from heim, heim must stay
// declared before it.
struct Uebergabe : ::testing::Test {
    test::Heim heim;
    test::Testschale app;
    fs::path oeffnen = heim.cache() / "Oeffnen";

    // An empty optional leaves the x-lorvo-name header out entirely, which is a different case
    // from sending an empty name.
    aufruf::Rueckgabe mit_name(char const* befehl, std::string bytes, std::optional<std::string> name) {
        std::map<std::string, std::string> kopf;
        if (name) kopf["x-lorvo-name"] = *name;
        return app.rufen_roh(befehl, std::move(bytes), kopf);
    }
};

TEST_F(Uebergabe, CleansTheNameAndOpensTheFileFromTheHandOverFolder) {
    struct Fall {
        std::optional<std::string> kopf;
        std::string name;
    };
    // Each row pairs a header value with the name the file must get. For example
    // "..%2Fkurs%2Fblatt%3A1.pdf" decodes to "../kurs/blatt:1.pdf"; the expected
    // "-kurs-blatt-1.pdf" shows the leading dots dropped and the slashes and colon turned into
    // dashes. Names that are only dots and spaces fall back to "lorvo-datei", an invalid escape
    // like "%ZZ" stays literal, and a lone "%FF" byte becomes the UTF-8 replacement character.
    Fall const faelle[] = {
        {"..%2Fkurs%2Fblatt%3A1.pdf", "-kurs-blatt-1.pdf"},
        {std::nullopt, "lorvo-datei"},
        {"\xC3\x9C" "bung.pdf", "lorvo-datei"},  // raw UTF-8 fails the header test
        {"%20%20.notiz.txt", "notiz.txt"},
        {"%C3%9Cbung%203%20%C2%B7%20L%C3%B6sung.pdf", "\xC3\x9C" "bung 3 \xC2\xB7 L\xC3\xB6sung.pdf"},
        {"a%2Fb.", "a-b."},
        {"a*b%3Fc%22d%3Ce%3Ef%7Cg%5Ch", "a-b-c-d-e-f-g-h"},
        {"%09tab%0Aneu%7F%C2%85", "-tab-neu--"},
        {"...", "lorvo-datei"},
        {".%20.", "lorvo-datei"},
        {"..%20..", "lorvo-datei"},
        {"%C2%A0..%C2%A0..", "lorvo-datei"},
        {".%20.%20.", ". ."},
        {"%E3%80%80%20.%20name%C2%A0", "name"},
        {"CON", "CON"},
        {"%ZZ.txt", "%ZZ.txt"},
        {"%FF.txt", "\xEF\xBF\xBD.txt"},
    };
    // Several rows share the fallback name, so later rows overwrite earlier files. The content
    // check still holds because each row is read back right after its own write, and the content
    // carries the name.
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.kopf.value_or("(kein Kopf)"));
        auto antwort = test::als_json(mit_name("datei_oeffnen", "inhalt " + f.name, f.kopf));
        // Comparing the dumped text compares the whole object, so any extra key in the reply fails
        // the check.
        EXPECT_EQ(antwort.dump(), aufruf::json({{"ok", true}, {"abgebrochen", false}, {"datei", f.name}}).dump());
        EXPECT_EQ(lesen(oeffnen / f.name), "inhalt " + f.name);
        // Stops before back() would be called on an empty list.
        ASSERT_FALSE(app.geoeffnet().empty());
        EXPECT_EQ(app.geoeffnet().back(), (oeffnen / f.name).string());
    }
    // Nothing landed beside the folder or below it.
    EXPECT_EQ(eintraege(heim.cache()), std::vector<std::string>{"Oeffnen"});
    // Every entry must be a regular file: no folder was made from the path parts in a name such as
    // "kurs".
    for (auto const& e : fs::directory_iterator(oeffnen)) EXPECT_TRUE(e.is_regular_file()) << e.path();
}

TEST_F(Uebergabe, HandingOverTheSameNameReplacesTheFileButNeverFollowsALink) {
    test::als_json(mit_name("datei_oeffnen", "erste", "blatt.pdf"));
    test::als_json(mit_name("datei_oeffnen", "zweite", "blatt.pdf"));
    EXPECT_EQ(lesen(oeffnen / "blatt.pdf"), "zweite");

    fs::path fremd = heim.pfad() / "fremd.txt";
    schreiben(fremd, "bleibt");
    // The link in the hand-over folder points outside it. The hand-over must replace the link
    // itself, never write through it, so fremd keeps "bleibt" and link.txt becomes a regular file.
    fs::create_symlink(fremd, oeffnen / "link.txt");
    test::als_json(mit_name("datei_oeffnen", "neu", "link.txt"));
    EXPECT_EQ(lesen(fremd), "bleibt");
    EXPECT_FALSE(fs::is_symlink(oeffnen / "link.txt"));
    EXPECT_EQ(lesen(oeffnen / "link.txt"), "neu");
    // Exactly two entries, so no temporary file was left behind by either replacement.
    EXPECT_EQ(eintraege(oeffnen), (std::vector<std::string>{"blatt.pdf", "link.txt"}));
}

TEST_F(Uebergabe, HandOverFailures) {
    // JSON instead of bytes: nothing written, no dialog.
    for (char const* befehl : {"datei_oeffnen", "datei_speichern"}) {
        // Both commands reject a JSON call before touching the disk. The next two checks confirm
        // that the hand-over folder was not even created and that no dialog opened.
        EXPECT_EQ(test::als_ablehnung(app.rufen(befehl, {{"name", "x"}})), "Erwartet die Datei als rohe Bytes");
    }
    EXPECT_FALSE(fs::exists(oeffnen));
    EXPECT_TRUE(app.dialoge().empty());

    // The shell is told to fail the open; the expectation shows its message passed through
    // unchanged as the rejection.
    app.oeffnen_scheitert("Kein Programm für diesen Dateityp");
    EXPECT_EQ(test::als_ablehnung(mit_name("datei_oeffnen", "x", "a.xyz")), "Kein Programm für diesen Dateityp");

    // Oeffnen cannot be made: a file stands in its place.
    fs::remove_all(oeffnen);
    schreiben(oeffnen, "");
    // Only the "(os error " marker is checked, not the code the failed folder creation reports.
    EXPECT_NE(test::als_ablehnung(mit_name("datei_oeffnen", "x", "a.txt")).find("(os error "), std::string::npos);
}

// No dialog answer is queued here, and the reply reports the save as cancelled.
TEST_F(Uebergabe, SaveDialogCancelledWritesNothing) {
    auto antwort = test::als_json(mit_name("datei_speichern", "daten", "..%2Fbericht.pdf"));
    EXPECT_EQ(antwort.dump(), R"({"ok":true,"abgebrochen":true,"datei":null})");
    auto d = app.dialoge();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].art, "speichern");
    // The dialog suggests the cleaned header name, the same cleaning the hand-over applies.
    EXPECT_EQ(d[0].text, "-bericht.pdf");
    EXPECT_EQ(d[0].start, heim.pfad() / "Downloads");
    // Downloads is only offered as the dialog's start folder; it is not created.
    EXPECT_FALSE(fs::exists(heim.pfad() / "Downloads"));
}

TEST_F(Uebergabe, SaveDialogChosenPathIsWrittenWhole) {
    fs::path ziel = heim.dokumente() / "bericht.pdf";
    fs::create_directories(ziel.parent_path());
    app.dialog_antwort({ziel, std::nullopt});
    auto antwort = test::als_json(mit_name("datei_speichern", "neuer inhalt", "bericht.pdf"));
    EXPECT_EQ(antwort.dump(), aufruf::json({{"ok", true}, {"abgebrochen", false}, {"datei", ziel.string()}}).dump());
    EXPECT_EQ(lesen(ziel), "neuer inhalt");

    // Replacing keeps the file's permission bits.
    fs::permissions(ziel, fs::perms::owner_read | fs::perms::owner_write);
    app.dialog_antwort({ziel, std::nullopt});
    test::als_json(mit_name("datei_speichern", "kurz", "bericht.pdf"));
    EXPECT_EQ(lesen(ziel), "kurz");
    // The permissions were narrowed to owner read and write before the second save; equality here
    // shows the replacement copied them.
    EXPECT_EQ(fs::status(ziel).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // A path that is not valid Unicode is written, but named null.
    fs::path seltsam = heim.dokumente() / "b\xFF.pdf";
    app.dialog_antwort({seltsam, std::nullopt});
    EXPECT_EQ(test::als_json(mit_name("datei_speichern", "x", "b.pdf")).dump(),
              R"({"ok":true,"abgebrochen":false,"datei":null})");
    EXPECT_EQ(lesen(seltsam), "x");
    // The entries are sorted by std::string comparison, which compares chars as unsigned. So
    // "bericht.pdf" ('e', 0x65) sorts before "b\xFF.pdf" (0xFF).
    EXPECT_EQ(eintraege(heim.dokumente()), (std::vector<std::string>{"bericht.pdf", "b\xFF.pdf"}));
}

// The user chose the name; a link under it stands for the file it points to.
// A relative link, a chain of two, and one whose file lies in another folder.
TEST_F(Uebergabe, ASaveOntoALinkWritesIntoItsTargetAndKeepsTheLink) {
    struct Fall {
        char const* name;
        std::vector<std::pair<std::string, std::string>> links;  // link name, what it points to
        char const* datei;  // the file all of them lead to, below the documents
    };
    // Rows cover a single relative link, a chain of two, and a target in a subfolder. Each link
    // target is stored as written and is relative to the link's folder.
    Fall const faelle[] = {
        {"kurz.txt", {{"kurz.txt", "echt.txt"}}, "echt.txt"},
        {"kette.txt", {{"kette.txt", "mitte.txt"}, {"mitte.txt", "ende.txt"}}, "ende.txt"},
        {"fern.txt", {{"fern.txt", "ablage/fern.txt"}}, "ablage/fern.txt"},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        fs::path const ordner = heim.dokumente();
        schreiben(ordner / f.datei, "alt");
        fs::permissions(ordner / f.datei, fs::perms::owner_read | fs::perms::owner_write);
        for (auto const& [link, ziel] : f.links) fs::create_symlink(ziel, ordner / link);

        app.dialog_antwort({ordner / f.name, std::nullopt});
        test::als_json(mit_name("datei_speichern", "neu", f.name));
        EXPECT_EQ(lesen(ordner / f.datei), "neu");
        // The target's owner-only permissions must survive the write through the link.
        EXPECT_EQ(fs::status(ordner / f.datei).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        for (auto const& [link, ziel] : f.links) {
            EXPECT_TRUE(fs::is_symlink(ordner / link)) << link;
            // The link's stored text is unchanged, so the save wrote into the target rather than
            // replacing the link.
            EXPECT_EQ(fs::read_symlink(ordner / link), ziel);
        }
    }
    // No temporary left anywhere.
    for (auto const& e : fs::recursive_directory_iterator(heim.dokumente()))
        EXPECT_EQ(e.path().filename().string().rfind(".lorvo-tmp-", 0), std::string::npos) << e.path();
}

// A link to nothing yet: the save creates the file it names.
TEST_F(Uebergabe, ASaveOntoADanglingLinkCreatesItsTarget) {
    fs::path const ordner = heim.dokumente();
    fs::create_directories(ordner);
    fs::create_symlink("noch-nicht.txt", ordner / "zeiger.txt");
    app.dialog_antwort({ordner / "zeiger.txt", std::nullopt});
    test::als_json(mit_name("datei_speichern", "neu", "zeiger.txt"));
    EXPECT_TRUE(fs::is_symlink(ordner / "zeiger.txt"));
    // The dangling link still exists, and its named target now holds the bytes.
    EXPECT_EQ(lesen(ordner / "noch-nicht.txt"), "neu");
}

// A second hard link is a second name of the old file: the saved name gets a
// new file, the other name keeps the old content.
TEST_F(Uebergabe, ASaveOntoAHardLinkedFileReplacesOnlyTheChosenName) {
    fs::path const ordner = heim.dokumente();
    schreiben(ordner / "a.txt", "alt");
    fs::create_hard_link(ordner / "a.txt", ordner / "b.txt");
    app.dialog_antwort({ordner / "a.txt", std::nullopt});
    test::als_json(mit_name("datei_speichern", "neu", "a.txt"));
    EXPECT_EQ(lesen(ordner / "a.txt"), "neu");
    // b.txt still holds "alt", so a.txt got a new file instead of being written in place.
    EXPECT_EQ(lesen(ordner / "b.txt"), "alt");
}

// Only a regular file is replaced: where the chosen name, or the chain of
// links under it, ends at a FIFO, a device or nowhere, nothing changes.
TEST_F(Uebergabe, ASaveOntoASpecialFileOrAnEndlessChainIsRefused) {
    constexpr char const* kein_ziel =
        "Unter diesem Namen liegt keine gewöhnliche Datei — sie wird nicht ersetzt";
    constexpr char const* ohne_ende = "Die Verknüpfungen unter diesem Namen enden nirgends";
    fs::path const ordner = heim.dokumente();
    fs::create_directories(ordner);
    ASSERT_EQ(mkfifo((ordner / "fifo").c_str(), 0600), 0);
    // Making a character device usually needs privilege, so a failure is tolerated and that row is
    // skipped in the loop below.
    bool const mit_geraet = mknod((ordner / "geraet").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    fs::create_symlink("fifo", ordner / "zur-fifo");
    fs::create_symlink("geraet", ordner / "zum-geraet");
    // a and b point at each other, so resolving either never ends; this must yield the "ends
    // nowhere" refusal, not a hang.
    fs::create_symlink("b", ordner / "a");
    fs::create_symlink("a", ordner / "b");
    schreiben(ordner / "echt.txt", "alt");
    fs::create_symlink("noch-nicht.txt", ordner / "zeiger.txt");
    struct Fall {
        char const* name;
        char const* text;   // the refusal, or null when written
        char const* datei;  // where the bytes land when written
    } const faelle[] = {
        {"zur-fifo", kein_ziel, nullptr},  {"zum-geraet", kein_ziel, nullptr},
        {"fifo", kein_ziel, nullptr},      {"a", ohne_ende, nullptr},
        {"echt.txt", nullptr, "echt.txt"}, {"zeiger.txt", nullptr, "noch-nicht.txt"},
        {"neu.txt", nullptr, "neu.txt"},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        if (std::string(f.name) == "zum-geraet" && !mit_geraet) continue;
        app.dialog_antwort({ordner / f.name, std::nullopt});
        auto r = mit_name("datei_speichern", "neu", f.name);
        if (f.text) {
            EXPECT_EQ(test::als_ablehnung(r), f.text);
        } else {
            test::als_json(r);
            EXPECT_EQ(lesen(ordner / f.datei), "neu");
        }
    }
    // The refused targets keep their type, and every link keeps its text.
    EXPECT_EQ(fs::status(ordner / "fifo").type(), fs::file_type::fifo);
    if (mit_geraet) {
        EXPECT_EQ(fs::status(ordner / "geraet").type(), fs::file_type::character);
    }
    for (char const* link : {"zur-fifo", "zum-geraet", "a", "b", "zeiger.txt"})
        EXPECT_TRUE(fs::is_symlink(ordner / link)) << link;
    EXPECT_EQ(fs::read_symlink(ordner / "a"), "b");
    EXPECT_EQ(fs::read_symlink(ordner / "b"), "a");
    // No name starting with ".lorvo-tmp-" may remain after any of the refused or successful saves.
    for (auto const& e : fs::directory_iterator(ordner))
        EXPECT_EQ(e.path().filename().string().rfind(".lorvo-tmp-", 0), std::string::npos) << e.path();

    // The hand-over replaces a link under its name, but never a FIFO there either.
    fs::create_directories(oeffnen);
    ASSERT_EQ(mkfifo((oeffnen / "rohr").c_str(), 0600), 0);
    EXPECT_EQ(test::als_ablehnung(mit_name("datei_oeffnen", "neu", "rohr")), kein_ziel);
    EXPECT_EQ(fs::status(oeffnen / "rohr").type(), fs::file_type::fifo);
    // The refused hand-over opened nothing.
    EXPECT_TRUE(app.geoeffnet().empty());
}

TEST_F(Uebergabe, ASaveChoiceWithoutALocalPathIsRefusedAsNoFile) {
    // The chosen path is relative, so it is not a file on this device. The check after the call
    // confirms nothing was created relative to the working folder.
    app.dialog_antwort({fs::path("nirgends") / "a.pdf", std::nullopt});
    EXPECT_EQ(test::als_ablehnung(mit_name("datei_speichern", "x", "a.pdf")), "Die Wahl ist keine Datei auf diesem Gerät");
    EXPECT_FALSE(fs::exists("nirgends"));
}

TEST_F(Uebergabe, NamesThatCleanToDotsSaveUnderTheFallbackName) {
    for (char const* kopf : {".%20.", "..%20..", "%C2%A0..%C2%A0.."}) {
        SCOPED_TRACE(kopf);
        test::als_json(mit_name("datei_speichern", "x", kopf));
        ASSERT_FALSE(app.dialoge().empty());
        // Each of these headers cleans to dots and spaces only, so the dialog is offered the
        // fallback name.
        EXPECT_EQ(app.dialoge().back().text, "lorvo-datei");
    }
}

TEST_F(Uebergabe, ReplacingKeepsTheAccessBitsButNeverSetIdBits) {
    using fs::perms;
    perms const rwx = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read;
    fs::path ziel = heim.dokumente() / "werkzeug";
    fs::path alt = oeffnen / "werkzeug";
    schreiben(ziel, "alt");
    schreiben(alt, "alt");
    // Sets set-uid, set-gid and sticky on both files. The assertion that follows checks that
    // set-uid really took, since otherwise the test would prove nothing.
    for (auto const& p : {ziel, alt}) fs::permissions(p, rwx | perms::set_uid | perms::set_gid | perms::sticky_bit);
    ASSERT_EQ(fs::status(ziel).permissions() & perms::set_uid, perms::set_uid);

    app.dialog_antwort({ziel, std::nullopt});
    test::als_json(mit_name("datei_speichern", "neu", "werkzeug"));
    // The hand-over replaces the existing "werkzeug" in the hand-over folder, so both paths of
    // replacement are checked.
    test::als_json(mit_name("datei_oeffnen", "neu", "werkzeug"));
    for (auto const& p : {ziel, alt}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(lesen(p), "neu");
        // Exact equality: the access bits are kept and all three special bits are gone.
        EXPECT_EQ(fs::status(p).permissions(), rwx);
    }
}

TEST_F(Uebergabe, SaveFailuresRejectAndLeaveTheOldFileWhole) {
    // An answer with no path but an error text stands for a dialog that could not open; that text
    // becomes the rejection.
    app.dialog_antwort({std::nullopt, std::string("Der Dialog ließ sich nicht öffnen")});
    EXPECT_EQ(test::als_ablehnung(mit_name("datei_speichern", "x", "a")), "Der Dialog ließ sich nicht öffnen");

    app.dialog_antwort({heim.pfad() / "fehlt" / "a.pdf", std::nullopt});
    // The parent folder does not exist, and the system error text is passed through.
    EXPECT_EQ(test::als_ablehnung(mit_name("datei_speichern", "x", "a")),
              "No such file or directory (os error 2)");

    // The write breaks off half-way (file size limit): the old file stays as it was.
    fs::path ziel = heim.dokumente() / "arbeit.pdf";
    schreiben(ziel, "alte fassung");
    app.dialog_antwort({ziel, std::nullopt});
    // Ignoring SIGXFSZ makes an oversized write fail with an error instead of killing the test
    // process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit alt{};
    getrlimit(RLIMIT_FSIZE, &alt);
    rlimit eng = alt;
    // The limit is 64 KiB, and the 256 KiB body is four times that, so the write breaks off
    // part-way.
    eng.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &eng);
    auto antwort = mit_name("datei_speichern", std::string(256 * 1024, 'n'), "arbeit.pdf");
    // The limit and the signal are restored right after the call, so nothing else in the process
    // writes under them.
    setrlimit(RLIMIT_FSIZE, &alt);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(test::als_ablehnung(antwort), "File too large (os error 27)");
    EXPECT_EQ(lesen(ziel), "alte fassung");
    // Only the original file remains: the partly written temporary was removed.
    EXPECT_EQ(eintraege(heim.dokumente()), std::vector<std::string>{"arbeit.pdf"});
}

}  // namespace
