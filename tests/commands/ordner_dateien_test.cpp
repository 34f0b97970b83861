// The file commands of the open folder through the real command handler.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "ablage/liste.h"
#include "ablage/sperre.h"
#include "support/tmp_namen.h"
#include "support/umfang.h"
#include "support/griff.h"
#include "support/ordner_fixture.h"
#include "support/ablage.h"
#include "support/warten.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ausgang;
using test::lesen;

// The text the handler gives for a missing path on readdir and lesen, whereas ordner_stat and
// ordner_loeschen answer a missing path with "fehlt".
std::string const enoent = "No such file or directory (os error 2)";

// Started as the test binary itself: writes two contents in turn through
// ordner_schreiben until it is killed.
std::string const inhalt_a(300000, 'a');
// 70000 lines of "bbb\n" come to 280000 bytes, against 300000 for inhalt_a, so a file left half of
// one and half of the other matches neither by size or content.
std::string const inhalt_b = [] {
    std::string b;
    for (int i = 0; i < 70000; ++i) b += "bbb\n";
    return b;
}();
// Runs during static initialisation in every process of this binary. With LORVO_DATEIKIND set it
// never returns, so that child never reaches main. It exits with 2 if setup fails and 3 if a write
// is refused, which the parent's WIFSIGNALED check then reports. Without the variable it yields
// false and does nothing.
[[maybe_unused]] bool const schreibkind = [] {
    if (std::getenv("LORVO_DATEIKIND")) {
        test::Testschale app;
        if (!lib::einrichten(app)) std::_Exit(2);
        for (unsigned i = 0;; ++i) {
            aufruf::Aufruf a;
            a.name = "ordner_schreiben";
            // Even i writes inhalt_a and odd i writes inhalt_b, so the first write repeats the
            // content the parent put there and the second one switches it.
            a.roh = i % 2 ? inhalt_b : inhalt_a;
            a.kopf["x-lorvo-pfad"] = "notiz.md";
            // _Exit ends the child at once, without running destructors or atexit handlers.
            if (std::holds_alternative<aufruf::Ablehnung>(app.rufen(std::move(a)))) std::_Exit(3);
        }
    }
    return false;
}();

struct Dateien : test::OffenerOrdner {
    // Mount points made by tmpfs(), detached in TearDown before the created folders are removed.
    std::vector<fs::path> mounts;
    // For each trash base folder that was missing, the topmost missing ancestor created for it.
    // Removing that ancestor undoes the whole chain.
    std::vector<fs::path> angelegt;
    void SetUp() override {
        OffenerOrdner::SetUp();
        // GLib reads HOME and XDG_DATA_HOME once per process: after an earlier
        // test in this process the trash lives under that test's folders, which
        // are gone by now. Make them again for as long as this test runs.
        for (fs::path p : {fs::path(g_get_home_dir()), fs::path(g_get_user_data_dir())}) {
            if (fs::exists(p)) continue;
            fs::path oben = p;
            while (!fs::exists(oben.parent_path())) oben = oben.parent_path();
            fs::create_directories(p);
            angelegt.push_back(oben);
        }
    }
    void TearDown() override {
        // MNT_DETACH unmounts even while something still uses the mount, so remove_all below sees
        // plain folders.
        for (auto& m : mounts) umount2(m.c_str(), MNT_DETACH);
        for (auto& p : angelegt) fs::remove_all(p);
    }
    // A small tmpfs inside the open folder, when this process may mount.
    bool tmpfs(fs::path const& ort, char const* groesse = "size=1m") {
        fs::create_directories(ort);
        // Fails without the right to mount, and callers then skip. The size option caps the file
        // system: "size=1m" gives one MiB, which the 2 MiB write in FailedWriteKeepsTheOldContent
        // overruns.
        if (mount("lorvo-test", ort.c_str(), "tmpfs", 0, groesse) != 0) return false;
        mounts.push_back(ort);
        return true;
    }
    fs::path papierkorb() const { return heim.pfad() / ".local/share/Trash"; }
    // Non-recursive and sorted, so comparisons do not depend on the directory's order.
    std::vector<std::string> namen(fs::path const& ordner) {
        std::vector<std::string> n;
        for (auto& e : fs::directory_iterator(ordner)) n.push_back(e.path().filename());
        std::sort(n.begin(), n.end());
        return n;
    }
};

// Covers an empty file, every byte value including NUL, and 50 MB in a nested path whose parent
// folders do not exist yet.
TEST_F(Dateien, RawBytesRoundTrip) {
    std::string alle;
    for (int i = 0; i < 256; ++i) alle.push_back(static_cast<char>(i));
    std::string gross(50'000'000, '\0');
    // A fixed seed gives the same 50 MB on each run.
    std::mt19937_64 zufall(7);
    for (auto& c : gross) c = static_cast<char>(zufall());
    for (auto const& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"leer.bin", ""}, {"alle.bin", alle}, {"tief/unten/gross.bin", gross}}) {
        SCOPED_TRACE(name);
        auto antwort = test::als_json(ablegen(name, bytes));
        struct stat st;
        ASSERT_EQ(stat((wurzel / name).c_str(), &st), 0);
        EXPECT_EQ(antwort["size"], bytes.size());
        // Milliseconds are seconds times 1000 plus nanoseconds divided by 10^6, truncating. For
        // example, 5 s and 250999999 ns give 5250.
        EXPECT_EQ(antwort["mtime"], std::uint64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
        // The same conversion everywhere: stat and the listing agree with the write.
        EXPECT_EQ(test::als_json(rufen("ordner_stat", {{"path", name}}))["mtime"], antwort["mtime"]);
        auto gelesen = rufen("ordner_lesen", {{"path", name}});
        ASSERT_TRUE(std::holds_alternative<aufruf::Bytes>(gelesen));
        EXPECT_TRUE(std::get<aufruf::Bytes>(gelesen).inhalt() == bytes);
    }
    // Written twice: replaced, and no temporary file stays behind.
    test::als_json(ablegen("alle.bin", "zwei"));
    EXPECT_EQ(lesen(wurzel / "alle.bin"), "zwei");
    // The folder's marker file is expected in the root. Only "tief" shows for the nested write,
    // since namen does not recurse.
    EXPECT_EQ(namen(wurzel), (std::vector<std::string>{".lorvo-ordner.json", "alle.bin", "leer.bin", "tief"}));
}

// Cases run in order and share the folder. The last one relies on the one before it having created
// b/c.md, which makes "b" a folder.
TEST_F(Dateien, WriteHeadersAndBody) {
    struct Fall {
        std::map<std::string, std::string> kopf;
        bool roh;
        std::string erwartet;
    } faelle[] = {
        {{}, true, "Kein Pfad"},
        {{{"x-lorvo-pfad", " %20\t"}}, true, "Kein Pfad"},
        {{{"x-lorvo-pfad", "Gr\xc3\xbc\xc3\x9f" "e.md"}}, true, "Kein Pfad"},  // raw UTF-8 fails the header test
        {{}, false, "Kein Pfad"},  // the path header is read before the body
        {{{"x-lorvo-pfad", "x.md"}}, false, "Erwartet die Datei als rohe Bytes"},
        {{{"x-lorvo-pfad", "Gr%C3%BC%C3%9Fe.md"}, {"x-lorvo-epoche", "keine Zahl"}}, true, "ok"},
        {{{"x-lorvo-pfad", "%2Fb%2Fc.md"}, {"x-lorvo-epoche", " +1 "}}, true, "ok"},
        {{{"x-lorvo-pfad", "b"}}, true, "Ziel ist ein Ordner"},
    };
    for (auto& f : faelle) {
        SCOPED_TRACE(f.erwartet);
        aufruf::Aufruf a;
        a.name = "ordner_schreiben";
        a.kopf = f.kopf;
        // roh sends the file as a raw body. argumente sends a JSON body instead, which the handler
        // refuses once it has a path.
        if (f.roh)
            a.roh = "inhalt";
        else
            a.argumente = aufruf::json{{"path", "x.md"}};
        EXPECT_EQ(ausgang(app.rufen(std::move(a))), f.erwartet);
    }
    EXPECT_EQ(lesen(wurzel / "Grüße.md"), "inhalt");
    EXPECT_EQ(lesen(wurzel / "b/c.md"), "inhalt");
    // The only case that names x.md sends JSON, so nothing may be written under that name.
    EXPECT_FALSE(fs::exists(wurzel / "x.md"));
}

TEST_F(Dateien, FailedWriteKeepsTheOldContentAndNoTemporaryFile) {
    if (!tmpfs(wurzel / "klein")) GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
    test::als_json(ablegen("klein/alt.txt", "alt"));
    // 2 << 20 is 2097152 bytes, twice the tmpfs size.
    EXPECT_EQ(ausgang(ablegen("klein/alt.txt", std::string(2 << 20, 'x'))), "No space left on device (os error 28)");
    EXPECT_EQ(lesen(wurzel / "klein/alt.txt"), "alt");
    // The old file is untouched, and no partial temporary file is left beside it.
    EXPECT_EQ(namen(wurzel / "klein"), std::vector<std::string>{"alt.txt"});
}

// Writing over a file keeps who may read and run it; a new file gets the usual mode.
TEST_F(Dateien, WriteKeepsThePermissionBitsOfTheReplacedFile) {
    // umask sets a mask and returns the old one. The second call restores it, so maske is the
    // process's mask. With 022, a new file gets 0666 & ~022 = 0644.
    mode_t maske = umask(022);
    umask(maske);
    struct Fall {
        char const* name;
        std::optional<unsigned> vorher;
        unsigned erwartet;
    } faelle[] = {
        {"privat.txt", 0600, 0600},
        {"skript.sh", 0700, 0700},
        {"gruppe.md", 0640, 0640},
        {"setuid", 04755, 0755},  // only the rwx bits travel
        {"neu.md", std::nullopt, 0666 & ~maske},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        if (f.vorher) {
            test::schreiben(wurzel / f.name, "alt");
            ASSERT_EQ(chmod((wurzel / f.name).c_str(), *f.vorher), 0);
        }
        EXPECT_EQ(ausgang(ablegen(f.name, "neu")), "ok");
        EXPECT_EQ(lesen(wurzel / f.name), "neu");
        EXPECT_EQ(test::rechte(wurzel / f.name), f.erwartet);
    }
}

// The answer describes the bytes written, even when someone renames the file
// away the moment it appears.
TEST_F(Dateien, WriteAnswerComesFromTheWrittenFile) {
    std::atomic<bool> ende{false};
    std::atomic<int> weg{0};
    // In a tmpfs where this process may mount one: its flushes cost nothing, so
    // the 3000 races do not wait on a shared disk.
    std::string ort = tmpfs(wurzel / "schnell") ? "schnell/" : "";
    auto von = wurzel / (ort + "ziel.bin"), nach = wurzel / (ort + "weg.bin");
    std::thread umbenenner([&] {
        while (!ende)
            if (rename(von.c_str(), nach.c_str()) == 0) ++weg;
    });
    for (std::size_t i = 0; i < 3000; ++i) {
        // The size changes with i, from 0 to 96*13 = 1248 bytes. An answer describing an earlier
        // write would then fail the size check, and i = 100 gives 3*13 = 39 bytes.
        std::string bytes(i % 97 * 13, 'x');
        auto r = ablegen(ort + "ziel.bin", bytes);
        ASSERT_EQ(ausgang(r), "ok") << "write " << i;
        auto antwort = test::als_json(r);
        ASSERT_EQ(antwort["size"], bytes.size()) << "write " << i;
        EXPECT_GT(antwort["mtime"].get<std::uint64_t>(), 0u);
    }
    ende = true;
    umbenenner.join();
    // At least one rename must have landed, or the race was never exercised.
    EXPECT_GT(weg.load(), 0);
}

TEST_F(Dateien, KilledWriterLeavesOneOfTheTwoContents) {
    auto ziel = wurzel / "notiz.md";
    test::schreiben(ziel, inhalt_a);
    std::mt19937 zufall(std::random_device{}());
    // The child is this same test binary, turned into a writer by the variable added to its
    // environment.
    std::string ich = fs::read_symlink("/proc/self/exe");
    std::string umgebung = "LORVO_DATEIKIND=1";
    // The environment is LORVO_DATEIKIND first, then the parent's own variables, ending with the
    // null that posix_spawn needs.
    std::vector<char*> env{umgebung.data()};
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(nullptr);
    char* argv[] = {ich.data(), nullptr};
    int gewechselt = 0;
    for (long runde = 0, n = test::runden(30, 10); runde < n; ++runde) {
        struct stat vorher;
        ASSERT_EQ(stat(ziel.c_str(), &vorher), 0);
        pid_t kind;
        ASSERT_EQ(posix_spawn(&kind, ich.c_str(), nullptr, nullptr, argv, env.data()), 0);
        // Once the writer is under way (its first two writes replaced the file:
        // the second is the other content), at a random moment.
        struct stat jetzt_st = vorher;
        for (int ersetzt = 0; ersetzt < 2; ++ersetzt) {
            ino_t bisher = jetzt_st.st_ino;
            test::warten_bis([&] { return stat(ziel.c_str(), &jetzt_st) == 0 && jetzt_st.st_ino != bisher; });
        }
        // A random pause of 0 to 30 ms before SIGKILL lands the kill at different points of a
        // write.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(zufall)));
        kill(kind, SIGKILL);
        int status = 0;
        waitpid(kind, &status, 0);
        // Any normal exit, such as _Exit(2) or _Exit(3) in the child, fails here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        std::string jetzt = lesen(ziel);
        // After every kill the file holds one whole content, never a mix or a cut-off file.
        ASSERT_TRUE(jetzt == inhalt_a || jetzt == inhalt_b) << "round " << runde << ": " << jetzt.size() << " bytes";
        gewechselt += jetzt == inhalt_b;
    }
    EXPECT_GT(gewechselt, 0);  // the writer did get to write
}

TEST_F(Dateien, ListingAndStat) {
    test::schreiben(wurzel / "b/Zeta", "12345");
    test::schreiben(wurzel / "b/_x", "");
    test::schreiben(wurzel / "b/a", "");
    test::schreiben(wurzel / "b/ab", "");
    test::schreiben(wurzel / "b/\xc3\xa4", "");
    // A name in the host's own temporary format, which the listing leaves out.
    test::schreiben(wurzel / "b" / test::tmp_von(1, 1), "");
    test::schreiben(wurzel / "b/alt", "");
    fs::create_directory(wurzel / "b/Ordner");
    // The symlinks "link" and "ordnerlink" are absent from the expected listing, so readdir skips
    // links to files and to folders alike.
    fs::create_symlink("a", wurzel / "b/link");
    fs::create_directory_symlink("Ordner", wurzel / "b/ordnerlink");
    ASSERT_EQ(mkfifo((wurzel / "b/fifo").c_str(), 0600), 0);
    // Before 1970: reported as 0.
    timespec alt[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (wurzel / "b/alt").c_str(), alt, 0), 0);

    auto liste = test::als_json(rufen("ordner_readdir", {{"path", "/b/"}}))["files"];
    std::vector<std::string> namen;
    for (auto& d : liste) namen.push_back(d["name"]);
    // The host's own temporary file is no content of the folder.
    EXPECT_EQ(namen, (std::vector<std::string>{"Ordner", "Zeta", "_x", "a", "ab", "alt", "fifo", "\xc3\xa4"}));
    auto zeta = liste[1];
    // The first 38 characters pin the key order name, type, size and the size value of 5.
    EXPECT_EQ(zeta.dump().substr(0, 38), R"({"name":"Zeta","type":"file","size":5,)");
    EXPECT_GT(zeta["ctime"].get<std::uint64_t>(), 0u) << "ext4 keeps a birth time";
    EXPECT_EQ(liste[0]["type"], "directory");
    EXPECT_EQ(liste[0]["size"], 0);
    // Index 5 is "alt", whose pre-1970 mtime comes back as 0.
    EXPECT_EQ(liste[5]["mtime"], 0);
    // Index 6 is the FIFO, which the listing types as "file".
    EXPECT_EQ(liste[6]["type"], "file");

    auto wurzel_datei = test::als_json(rufen("ordner_stat", {{"path", "/"}}));
    EXPECT_EQ(wurzel_datei["name"], "Lorvo");
    EXPECT_EQ(wurzel_datei["type"], "directory");
    EXPECT_EQ(test::als_json(rufen("ordner_stat", {{"path", "b/alt"}}))["mtime"], 0);
    EXPECT_EQ(test::als_json(rufen("ordner_readdir", {{"path", ""}}))["files"].size(), 2u);  // marker and b

    // A missing path gives "fehlt" from ordner_stat but the OS error text from readdir.
    EXPECT_EQ(ausgang(rufen("ordner_stat", {{"path", "b/fehlt"}})), "fehlt");
    EXPECT_EQ(ausgang(rufen("ordner_stat", {{"path", "b/link"}})), "Symbolische Verknüpfungen fasst Lorvo nicht an");
    EXPECT_EQ(ausgang(rufen("ordner_readdir", {{"path", "b/fehlt"}})), enoent);
    EXPECT_EQ(ausgang(rufen("ordner_readdir", {{"path", "b/Zeta"}})), "Not a directory (os error 20)");
}

TEST_F(Dateien, ReadingOnlyFilesNeverWaitingOnAFifo) {
    test::schreiben(wurzel / "d/x", "");
    ASSERT_EQ(mkfifo((wurzel / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer opens it, so the type check must refuse it
    // before any open for reading.
    EXPECT_EQ(ausgang(rufen("ordner_lesen", {{"path", "fifo"}})), "ist keine gewöhnliche Datei");
    // Creating a device node needs privilege, so the device case runs only where mknod succeeds.
    if (mknod((wurzel / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        EXPECT_EQ(ausgang(rufen("ordner_lesen", {{"path", "null"}})), "ist keine gewöhnliche Datei");
    }
    EXPECT_EQ(ausgang(rufen("ordner_lesen", {{"path", "d"}})), "ist ein Ordner");
    EXPECT_EQ(ausgang(rufen("ordner_lesen", {{"path", ""}})), "ist ein Ordner");
    EXPECT_EQ(ausgang(rufen("ordner_lesen", {{"path", "d/nein"}})), enoent);
}

// A page write replaces a file, never a FIFO or a device under that name.
TEST_F(Dateien, WritingNeverReplacesASpecialFile) {
    ASSERT_EQ(mkfifo((wurzel / "fifo").c_str(), 0600), 0);
    std::vector<char const*> namen = {"fifo"};
    if (mknod((wurzel / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) namen.push_back("null");
    for (char const* name : namen) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ausgang(ablegen(name, "neu")),
                  "Unter diesem Namen liegt keine gewöhnliche Datei — sie wird nicht ersetzt");
    }
    // The FIFO is still a FIFO after the refused write, not a regular file renamed over it.
    EXPECT_EQ(fs::status(wurzel / "fifo").type(), fs::file_type::fifo);
    if (namen.size() > 1) {
        EXPECT_EQ(fs::status(wurzel / "null").type(), fs::file_type::character);
    }
}

TEST_F(Dateien, MakeAndRemoveFolders) {
    test::schreiben(wurzel / "datei", "x");
    struct Fall {
        char const* befehl;
        aufruf::json argumente;
        std::string erwartet;
    } faelle[] = {
        {"ordner_mkdir", {{"path", ""}}, "ok"},
        {"ordner_mkdir", {{"path", "a/b/c"}}, "ok"},
        {"ordner_mkdir", {{"path", "a/b"}}, "ok"},
        {"ordner_mkdir", {{"path", "datei"}}, "Unter diesem Namen liegt eine Datei"},
        {"ordner_mkdir", {{"path", "datei/unter"}}, "Not a directory (os error 20)"},
        {"ordner_rmdir", {{"path", "/"}}, "Die Wurzel wird nicht gelöscht"},
        {"ordner_rmdir", {{"path", "nie"}}, "fehlt"},
        {"ordner_rmdir", {{"path", "datei"}}, "ist kein Ordner"},
        {"ordner_rmdir", {{"path", "a"}}, "nicht leer"},
        {"ordner_rmdir", {{"path", "a"}, {"recursive", false}}, "nicht leer"},
        {"ordner_rmdir", {{"path", "a"}, {"recursive", "ja"}}, "Ungültige Argumente für Befehl ordner_rmdir: Schlüssel recursive erwartet einen Wahrheitswert"},
        {"ordner_rmdir", {{"path", "a/b/c"}, {"recursive", true}}, "ok"},
        {"ordner_rmdir", {{"path", "a/b"}}, "ok"},
    };
    for (auto& f : faelle) {
        SCOPED_TRACE(f.argumente.dump());
        auto r = rufen(f.befehl, f.argumente);
        EXPECT_EQ(ausgang(r), f.erwartet);
        if (f.erwartet == "ok") {
            EXPECT_EQ(test::als_json(r),
                      std::string(f.befehl) == "ordner_rmdir" ? aufruf::json("entfernt") : aufruf::json(nullptr));
        }
    }
    EXPECT_TRUE(fs::is_directory(wurzel / "a"));
    // The sequence leaves a as an empty folder.
    EXPECT_FALSE(fs::exists(wurzel / "a/b"));
}

TEST_F(Dateien, RemovedFolderGoesToTheTrashWithItsInfo) {
    test::schreiben(wurzel / "Kurs/Blatt 1/loesung.pdf", "pdf");
    test::schreiben(wurzel / "Kurs/notiz.md", "notiz");
    test::schreiben(wurzel / "alt.md", "alt");
    EXPECT_EQ(test::als_json(rufen("ordner_rmdir", {{"path", "Kurs"}, {"recursive", true}})), "papierkorb");
    EXPECT_EQ(test::als_json(rufen("ordner_loeschen", {{"path", "alt.md"}})), nullptr);
    EXPECT_FALSE(fs::exists(wurzel / "Kurs"));
    EXPECT_FALSE(fs::exists(wurzel / "alt.md"));
    EXPECT_EQ(lesen(papierkorb() / "files/Kurs/Blatt 1/loesung.pdf"), "pdf");
    EXPECT_EQ(lesen(papierkorb() / "files/Kurs/notiz.md"), "notiz");
    EXPECT_EQ(lesen(papierkorb() / "files/alt.md"), "alt");
    for (std::string name : {"Kurs", "alt.md"}) {
        std::string info = lesen(papierkorb() / "info" / (name + ".trashinfo"));
        // Path holds the absolute path the item had inside the open folder.
        EXPECT_NE(info.find("[Trash Info]\nPath=" + (wurzel / name).string() + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;
    }
}

TEST_F(Dateien, NoTrashOnATmpfsAndTheItemStays) {
    if (!tmpfs(wurzel / "fluechtig")) GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
    test::schreiben(wurzel / "fluechtig/a.txt", "a");
    test::schreiben(wurzel / "fluechtig/o/b.txt", "b");
    auto text = ausgang(rufen("ordner_loeschen", {{"path", "fluechtig/a.txt"}}));
    // "Papierkorb: " is 12 characters. The size check makes sure a reason follows it.
    EXPECT_EQ(text.rfind("Papierkorb: ", 0), 0u) << text;
    EXPECT_GT(text.size(), 12u);
    EXPECT_EQ(ausgang(rufen("ordner_rmdir", {{"path", "fluechtig/o"}, {"recursive", true}})).rfind("Papierkorb: ", 0), 0u);
    // A refused trash leaves both the file and the folder in place.
    EXPECT_EQ(lesen(wurzel / "fluechtig/a.txt"), "a");
    EXPECT_EQ(lesen(wurzel / "fluechtig/o/b.txt"), "b");
}

TEST_F(Dateien, DeleteAndRename) {
    test::schreiben(wurzel / "a/x.md", "x");
    test::schreiben(wurzel / "a/y.md", "y");
    fs::create_directory(wurzel / "a/leer");
    struct Fall {
        char const* befehl;
        aufruf::json argumente;
        std::string erwartet;
    } faelle[] = {
        {"ordner_loeschen", {{"path", ""}}, "Die Wurzel wird nicht gelöscht"},
        {"ordner_loeschen", {{"path", "a/leer"}}, "ist ein Ordner"},
        {"ordner_loeschen", {{"path", "a/nie.md"}}, "fehlt"},
        {"ordner_rename", {{"from", ""}, {"to", "b"}}, "Die Wurzel wird nicht umbenannt"},
        {"ordner_rename", {{"from", "a"}, {"to", "/"}}, "Die Wurzel wird nicht umbenannt"},
        {"ordner_rename", {{"from", "a/nie.md"}, {"to", "b.md"}}, "fehlt"},
        {"ordner_rename", {{"from", "a/x.md"}, {"to", "a/y.md"}}, "belegt"},
        {"ordner_rename", {{"from", "a/x.md"}, {"to", "a/x.md"}}, "belegt"},
        {"ordner_rename", {{"from", "a"}, {"to", "a/leer/a"}}, "Ein Ordner wandert nicht in sich selbst"},
        {"ordner_rename", {{"from", "a/x.md"}, {"to", "a/x.md/z"}}, "Ein Ordner wandert nicht in sich selbst"},
        {"ordner_rename", {{"from", "a/x.md"}, {"to", "neu/tief/x.md"}}, "ok"},
        {"ordner_rename", {{"from", "a"}, {"to", "b"}}, "ok"},
        {"ordner_rename", {{"from", "b"}}, "Ungültige Argumente für Befehl ordner_rename: Schlüssel to fehlt"},
        {"ordner_loeschen", {{"path", "b/y.md"}}, "ok"},
    };
    for (auto& f : faelle) {
        SCOPED_TRACE(f.argumente.dump());
        auto r = rufen(f.befehl, f.argumente);
        EXPECT_EQ(ausgang(r), f.erwartet);
        if (f.erwartet == "ok") {
            EXPECT_EQ(test::als_json(r), nullptr);
        }
    }
    EXPECT_EQ(lesen(wurzel / "neu/tief/x.md"), "x");
    EXPECT_TRUE(fs::is_directory(wurzel / "b/leer"));
    EXPECT_FALSE(fs::exists(wurzel / "b/y.md"));
    // A deleted file goes to the home trash under its bare name.
    EXPECT_EQ(lesen(papierkorb() / "files/y.md"), "y");
}

TEST_F(Dateien, EpochBeforeAndAfterASwitch) {
    auto liste = &test::ablage_von(app).liste();
    ASSERT_TRUE(liste);
    test::schreiben(wurzel / "a.md", "a");
    auto lesen_mit = [&](aufruf::json epoche) {
        aufruf::json args{{"path", "a.md"}};
        // A discarded value leaves the key out, unlike the JSON null in the next case.
        if (!epoche.is_discarded()) args["epoche"] = epoche;
        return ausgang(rufen("ordner_stat", args));
    };
    auto ohne = aufruf::json(aufruf::json::value_t::discarded);
    EXPECT_EQ(lesen_mit(ohne), "ok");
    EXPECT_EQ(lesen_mit(nullptr), "ok");
    EXPECT_EQ(lesen_mit(1), "ok");
    // Before any switch only epoch 1 passes. A later epoch 2 is refused as a switch.
    EXPECT_EQ(lesen_mit(2), "gewechselt: Ein anderer Lorvo-Ordner ist jetzt offen — diese Seite muss neu laden.");
    // A string epoch and a negative one fail argument checking, not the epoch comparison.
    EXPECT_EQ(lesen_mit("1").rfind("Ungültige Argumente für Befehl ordner_stat: Schlüssel epoche", 0), 0u);
    EXPECT_EQ(lesen_mit(-1).rfind("Ungültige Argumente", 0), 0u);

    std::string const gewechselt = "gewechselt: Ein anderer Lorvo-Ordner ist jetzt offen — diese Seite muss neu laden.";

    // Opening another folder of the list switches the root and the epoch.
    fs::path kurs = heim.pfad() / "Kurs A";
    test::schreiben(kurs / "k.md", "k");
    // Sets the answer the test shell's dialog gives. The ordner_hinzufuegen call below then picks
    // up kurs.
    app.dialog_antwort({kurs, {}});
    auto neu = test::als_json(rufen("ordner_hinzufuegen", {{"weg", "vorhanden"}}));
    ASSERT_TRUE(neu.contains("eintrag")) << neu.dump();
    auto offen = test::als_json(rufen("ordner_oeffnen", {{"id", neu["eintrag"]["id"]}}));
    ASSERT_EQ(offen["epoche"], 2) << offen.dump();

    // After the switch, commands without an epoch, with null or with the old 1 are all refused, so
    // every command must carry 2.
    EXPECT_EQ(lesen_mit(ohne), gewechselt);
    EXPECT_EQ(lesen_mit(nullptr), gewechselt);
    EXPECT_EQ(lesen_mit(1), gewechselt);
    // With epoch 2, paths resolve in kurs, where a.md does not exist.
    EXPECT_EQ(lesen_mit(2), "fehlt");  // a.md lies in the old folder
    EXPECT_EQ(ausgang(ablegen("a.md", "neu")), gewechselt);
    EXPECT_EQ(ausgang(ablegen("a.md", "neu", {{"x-lorvo-epoche", "1"}})), gewechselt);
    EXPECT_EQ(ausgang(rufen("ordner_mkdir", {{"path", "m"}, {"epoche", 1}})), gewechselt);
    EXPECT_EQ(ausgang(rufen("ordner_rename", {{"from", "k.md"}, {"to", "b.md"}})), gewechselt);
    // An epoch ahead of the current one, and epoch 0 on the next line, are refused just like a
    // stale one.
    EXPECT_EQ(ausgang(rufen("ordner_loeschen", {{"path", "k.md"}, {"epoche", 3}})), gewechselt);
    EXPECT_EQ(ausgang(rufen("ordner_rmdir", {{"path", "m"}, {"epoche", 0}})), gewechselt);
    // None of the refused commands touched either folder.
    EXPECT_EQ(lesen(wurzel / "a.md"), "a");
    EXPECT_EQ(lesen(kurs / "k.md"), "k");
    EXPECT_FALSE(fs::exists(kurs / "m"));
    EXPECT_EQ(test::als_bytes(rufen("ordner_lesen", {{"path", "k.md"}, {"epoche", 2}})), "k");
    // The header "2" lets the write through into kurs.
    EXPECT_EQ(ausgang(ablegen("a.md", "neu", {{"x-lorvo-epoche", "2"}})), "ok");
    EXPECT_EQ(lesen(kurs / "a.md"), "neu");

    // A command that waits behind a switch sees the new epoch: the lock is
    // held here as ordner_oeffnen holds it while it raises the epoch.
    auto sperre = &test::ablage_von(app).sperre();
    auto exklusiv = test::halten(*sperre, true);
    auto wartend =
        std::async(std::launch::async, [&] { return ausgang(ablegen("a.md", "spaet", {{"x-lorvo-epoche", "2"}})); });
    // Gives the write time to block on the lock. Had it not reached the lock yet, it would still
    // read the raised epoch, so either order ends in "gewechselt".
    std::this_thread::sleep_for(100ms);
    liste->wechsel_melden();
    exklusiv.loslassen();
    EXPECT_EQ(wartend.get(), gewechselt);
    EXPECT_EQ(lesen(kurs / "a.md"), "neu");
}

TEST_F(Dateien, WatchTheOpenFolder) {
    auto erste = test::als_json(app.rufen("ordner_beobachten"));
    EXPECT_EQ(erste.dump(), aufruf::json({{"neu", true}, {"pfad", wurzel.string()}}).dump());
    EXPECT_EQ(test::als_json(app.rufen("ordner_beobachten"))["neu"], false);
    // The page's own write: the target, never its temporary file.
    test::als_json(ablegen("Notizen%2Feins.md", "eins"));
    ASSERT_TRUE(app.warte_auf_ereignis("lorvo-ordner", 5s));
    // Waits on after the first event, so events arriving late are counted too. The one expected
    // entry shows that the temporary file produced none.
    std::this_thread::sleep_for(1500ms);
    std::vector<std::string> ereignisse;
    for (auto& e : app.ereignisse())
        if (e.name == "lorvo-ordner") ereignisse.push_back(e.nutzlast.dump());
    // Only "lorvo-ordner" events are counted. One event carries both the newly created folder and
    // the file, with n equal to the number of paths.
    EXPECT_EQ(ereignisse, std::vector<std::string>{R"({"n":2,"pfade":["Notizen","Notizen/eins.md"]})"});
}

}  // namespace
