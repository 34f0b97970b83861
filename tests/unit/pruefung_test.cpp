// The folder and place checks, in their order, against the real set-up's states.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include "lib/start.h"
#include "ablage/inhalt.h"
#include "ablage/pruefung.h"
#include "support/testschale.h"
#include "system/prozess.h"
#include "support/ablage.h"

namespace {

namespace fs = std::filesystem;
using aufruf::json;
using ablage::name_pruefen;

// Creates the parent folders and writes the text, replacing earlier content; the stream closes at
// the end of the statement.
void schreiben(fs::path const& p, std::string const& inhalt = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << inhalt;
}

// A folder nobody may write to, root included (immutable), undone at the end.
class Schreibgeschuetzt {
public:
    // For root, permission bits do not stop writes, so the immutable flag is set instead; other
    // users get a folder they may only read and enter.
    explicit Schreibgeschuetzt(fs::path p) : pfad_(std::move(p)) {
        fs::create_directories(pfad_);
        if (::geteuid() == 0)
            setzen(true);
        else
            fs::permissions(pfad_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    // The flag must go first because an immutable folder refuses even a permission change; full
    // owner rights afterwards let the test home be removed.
    ~Schreibgeschuetzt() {
        if (::geteuid() == 0) setzen(false);
        fs::permissions(pfad_, fs::perms::owner_all);
    }
    fs::path const& pfad() const { return pfad_; }

private:
    // Reads the inode flags, sets or clears only FS_IMMUTABLE_FL and writes them back, leaving the
    // other flags as they were.
    void setzen(bool an) {
        int fd = ::open(pfad_.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        int flags = 0;
        ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
        flags = an ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
        ::close(fd);
    }
    fs::path pfad_;
};

TEST(NamePruefen, CleansAndRefuses) {
    struct Fall {
        std::string text;
        std::optional<std::string> name;
    } faelle[] = {
        {"a/b", "a-b"},
        {R"(x\:*?"<>|y)", "x--------y"},
        {".notes", "notes"},
        {"Skript. ", "Skript"},
        {"  Lineare\t\tAlgebra ", "Lineare Algebra"},
        {"...", std::nullopt},
        {". . .", std::nullopt},
        {"", std::nullopt},
        {std::string(81, 'a'), std::nullopt},
        {"con", std::nullopt},
        {"Con.txt", std::nullopt},
        {"lpt1", std::nullopt},
        {"COM0.md", std::nullopt},
        {"nul .tar.gz", std::nullopt},  // the stem is trimmed before it is compared
        {"console", "console"},
        {"COM10", "COM10"},
        {"conx.txt", "conx.txt"},
        {"COM¹", "COM¹"},
    };
    for (auto const& f : faelle) {
        auto n = name_pruefen(f.text);
        if (f.name) {
            ASSERT_TRUE(n) << f.text;
            EXPECT_EQ(*n, *f.name);
        } else {
            ASSERT_FALSE(n) << f.text;
            EXPECT_EQ(n.fehler().code, "name");
            EXPECT_EQ(n.fehler().de, "Dieser Name geht nicht als Ordnername — nimm einen anderen (1–80 Zeichen).");
        }
    }
}

// Each test gets a fresh home with Documents, a local list folder, the usual dot folders, and the
// app's folders moved under xdg. The list file names the account entry and that local folder
// before lib::einrichten sets the app up.
struct Pruefung : ::testing::Test {
    test::Heim heim;
    std::unique_ptr<test::Testschale> app;
    fs::path h, doku, konto, xdg, liste;

    void SetUp() override {
        h = fs::canonical(heim.pfad());
        doku = h / "Documents";
        konto = doku / "Lorvo";
        liste = h / "Ablage" / "Liste";
        // Application folders outside ~/.config, ~/.local, ~/.cache, which are system trees.
        xdg = h / "xdg";
        // Overwrites any existing values, so configuration, data and cache all lie under xdg.
        for (auto [v, n] : {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}})
            setenv(v, (xdg / n).c_str(), 1);
        fs::create_directories(doku);
        fs::create_directories(liste / "innen");
        for (char const* d : {".config", ".local", ".cache"}) fs::create_directories(h / d);
        // The local entry points at liste, which makes that folder, everything inside it and the
        // folders around it count as the list's in the folder checks.
        json l = {{"v", 1},
                  {"aktiv", "konto"},
                  {"ordner",
                   {{{"id", "konto"}, {"art", "konto"}, {"angelegt", 1}},
                    {{"id", "o0000000001"}, {"art", "lokal"}, {"pfad", liste.string()}, {"angelegt", 1}}}}};
        schreiben(xdg / "config/com.ostvale.lorvo.desktop/ordnerliste.json", l.dump());
        app = std::make_unique<test::Testschale>();
        ASSERT_TRUE(lib::einrichten(*app));
    }
    // Collects the check environment anew from the app on each call and reduces the result to "ok"
    // or the error code.
    std::string ordner_code(fs::path const& p) {
        auto b = ablage::ordner_pruefen(p, ablage::pruefumfeld_sammeln(test::ablage_von(*app)));
        return b ? "ok" : std::string(b.fehler().code);
    }
    std::string ort_code(fs::path const& p, std::string const& name = "Neu") {
        auto z = ablage::ort_pruefen(p, name, ablage::pruefumfeld_sammeln(test::ablage_von(*app)));
        return z ? "ok" : std::string(z.fehler().code);
    }
    struct Fall {
        fs::path pfad;
        char const* code;
    };
};

// The cases run through missing, not a folder, system folder, the list's folder or one inside or
// around it, too big, app folder and write-protected. The home is both around the list folder and
// too big, and yields "liste", so the list check comes first.
TEST_F(Pruefung, FolderChecksInOrder) {
    schreiben(h / "datei");
    Schreibgeschuetzt nur_lesen(doku / "Nur lesen");
    fs::path app_daten = xdg / "data/com.ostvale.lorvo.desktop";
    fs::create_directories(app_daten / "x");
    // The folder holding the running program counts as an app folder.
    fs::path programm = sys::programmpfad()->parent_path();
    fs::create_directories(doku / "Kurs");
    ASSERT_FALSE(fs::exists(konto));  // no account folder yet: nothing compares with it

    Fall faelle[] = {
        {h / "nichts", "fehlt"},
        {h / "datei", "kein_ordner"},
        {"/", "system"},
        {h.parent_path(), "system"},  // the folder of all homes
        {"/usr/share", "system"},
        {"/etc", "system"},
        {"/lib", "system"},
        {h / ".config", "system"},
        {liste, "liste"},
        {liste / "innen", "liste"},
        {h / "Ablage", "liste"},
        {h, "liste"},  // also too big, but the list comes first
        {doku, "zu_gross"},
        {app_daten, "app"},
        {app_daten / "x", "app"},
        {xdg / "data", "app"},
        {programm, "app"},
        {nur_lesen.pfad(), "schreibschutz"},
        {doku / "Kurs", "ok"},
    };
    for (auto const& f : faelle) EXPECT_EQ(ordner_code(f.pfad), f.code) << f.pfad;
    EXPECT_TRUE(fs::is_empty(nur_lesen.pfad()));  // no probe left behind
}

TEST_F(Pruefung, TextsOfTheFolderChecks) {
    auto b = ablage::ordner_pruefen(doku, ablage::pruefumfeld_sammeln(test::ablage_von(*app)));
    ASSERT_FALSE(b);
    EXPECT_EQ(b.fehler().de, "Wähle einen Ordner darin, nicht den ganzen — sonst läse Lorvo alles ein, was dort liegt.");
    EXPECT_EQ(b.fehler().en,
              "Choose a folder inside it, not the whole one — otherwise Lorvo would read in everything stored there.");
}

// With the account folder present, the folder itself, one inside it and any folder around it are
// refused. The home now yields "enthaelt_alten" instead of "liste", so this check runs before the
// list check. A new place inside the account folder is refused, but one in Documents beside it is
// not.
TEST_F(Pruefung, AgainstTheCurrentAccountFolder) {
    fs::create_directories(konto / "innen");
    Fall faelle[] = {
        {konto, "gleich"},
        {konto / "innen", "im_alten"},
        {doku, "enthaelt_alten"},
        {h, "enthaelt_alten"},
    };
    for (auto const& f : faelle) EXPECT_EQ(ordner_code(f.pfad), f.code) << f.pfad;
    EXPECT_EQ(ort_code(konto), "im_alten");
    EXPECT_EQ(ort_code(doku), "ok");
}

// A folder holding only desktop.ini, Thumbs.db and a readable marker counts as "leer", has the
// lorvo field set and reports the checked path.
TEST_F(Pruefung, Survey) {
    fs::create_directories(konto);
    fs::path leer = doku / "Leer";
    schreiben(leer / "desktop.ini");
    schreiben(leer / "Thumbs.db");
    schreiben(leer / ".lorvo-ordner.json", R"({"v":1,"status":"liste","am":1})");
    auto u = ablage::pruefumfeld_sammeln(test::ablage_von(*app));
    auto b = ablage::ordner_pruefen(leer, u);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->art, "leer");
    EXPECT_TRUE(b->lorvo);
    EXPECT_EQ(b->pfad, leer);

    // An interrupted move from the account folder, named with a trailing "/";
    // in another letter case it is another folder (Linux names are case-sensitive).
    fs::path ziel = doku / "Ziel";
    std::string von = konto.string();
    schreiben(ziel / "a.md");
    // A move marker whose von names the account folder with a trailing slash still matches, so the
    // folder is offered as "fortsetzen".
    schreiben(ziel / ".lorvo-ordner.json", json({{"status", "umzug"}, {"von", von + "/"}}).dump());
    b = ablage::ordner_pruefen(ziel, u);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->art, "fortsetzen");
    // Upper-casing von makes it name another folder, so the target counts as plain "inhalt", as it
    // does for a move from an unrelated folder.
    for (char& c : von) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    schreiben(ziel / ".lorvo-ordner.json", json({{"status", "umzug"}, {"von", von}}).dump());
    EXPECT_EQ(ablage::ordner_pruefen(ziel, u)->art, "inhalt");
    schreiben(ziel / ".lorvo-ordner.json", json({{"status", "umzug"}, {"von", (doku / "anders").string()}}).dump());
    EXPECT_EQ(ablage::ordner_pruefen(ziel, u)->art, "inhalt");
    schreiben(ziel / ".lorvo-ordner.json", "kaputt");
    b = ablage::ordner_pruefen(ziel, u);
    EXPECT_FALSE(b->lorvo);
    EXPECT_FALSE(b->obsidian);
    fs::create_directory_symlink(doku, ziel / ".obsidian");  // a link is no vault
    EXPECT_FALSE(ablage::ordner_pruefen(ziel, u)->obsidian);
}

// The cases cover missing, not a folder, no free name, system, app, list and write protection.
// Unlike the folder checks, the home's Ablage folder is accepted, since the new folder would lie
// beside the list folder and not around it.
TEST_F(Pruefung, PlaceChecksInOrder) {
    schreiben(h / "datei");
    Schreibgeschuetzt nur_lesen(doku / "Nur lesen");
    fs::path app_daten = xdg / "data/com.ostvale.lorvo.desktop";
    fs::create_directories(app_daten);
    fs::path voll = doku / "Voll";
    schreiben(voll / "Neu");
    // With "Neu" and "Neu (2)" to "Neu (999)" all taken, Voll has no free name.
    for (int n = 2; n <= 999; ++n) schreiben(voll / ("Neu (" + std::to_string(n) + ")"));
    Fall faelle[] = {
        {h / "nichts", "fehlt"},
        {h / "datei", "kein_ordner"},
        {voll, "name"},
        {"/usr", "system"},
        {h / ".cache", "system"},
        {app_daten, "app"},
        {xdg, "ok"},  // "xdg/Neu" lies beside the app's folders, not in or around them
        {liste, "liste"},
        {nur_lesen.pfad(), "schreibschutz"},
        {h / "Ablage", "ok"},
        {"/tmp", "ok"},
    };
    for (auto const& f : faelle) EXPECT_EQ(ort_code(f.pfad), f.code) << f.pfad;

    auto name = ablage::ort_pruefen(voll, "Neu", ablage::pruefumfeld_sammeln(test::ablage_von(*app)));
    EXPECT_EQ(name.fehler().de, "Kein freier Name an diesem Ort.");
    auto fehlt = ablage::ort_pruefen(h / "nichts", "Neu", ablage::pruefumfeld_sammeln(test::ablage_von(*app)));
    EXPECT_EQ(fehlt.fehler().de, "Diesen Ort gibt es nicht.");
    auto sys = ablage::ort_pruefen("/usr", "Neu", ablage::pruefumfeld_sammeln(test::ablage_von(*app)));
    EXPECT_EQ(sys.fehler().de, "Das ist ein Ordner des Systems — wähle einen eigenen Ort, zum Beispiel Dokumente.");

    // With "Notes" and "Notes (2)" taken, the first free number, 3, comes back as the full path.
    fs::create_directories(doku / "Notes");
    fs::create_directories(doku / "Notes (2)");
    auto z = ablage::ort_pruefen(doku, "Notes", ablage::pruefumfeld_sammeln(test::ablage_von(*app)));
    ASSERT_TRUE(z);
    EXPECT_EQ(*z, doku / "Notes (3)");
    EXPECT_FALSE(fs::exists(doku / "Notes (3)"));  // nothing is created
}

// systemordner gives "wurzel" for the root, "system" for a system folder and nullopt otherwise.
// The folder of all homes counts only when a home is known, and system folders inside the home are
// found by their path below it. Prefixes match whole components, so /opt/x counts and /optisch
// does not.
TEST_F(Pruefung, SystemFolders) {
    using ablage::systemordner;
    EXPECT_EQ(systemordner("/", h), "wurzel");
    EXPECT_EQ(systemordner(h.parent_path(), h), "system");
    EXPECT_EQ(systemordner(h.parent_path() / "nachbar", h), std::nullopt);
    EXPECT_EQ(systemordner(h.parent_path(), std::nullopt), std::nullopt);
    EXPECT_EQ(systemordner(h / ".local/share/x", h), "system");
    EXPECT_EQ(systemordner(h / "AppData/Roaming", h), "system");
    EXPECT_EQ(systemordner(h / "Kurs", h), std::nullopt);
    EXPECT_EQ(systemordner("/opt/x", std::nullopt), "system");
    EXPECT_EQ(systemordner("/optisch", std::nullopt), std::nullopt);

    // A home below /var, the atomic desktops' /var/home, removable media: the user's.
    fs::path const var_heim = "/var/tmp/anna";
    // For a home below /var, only the home's own system folders count, while other paths on
    // /var/tmp and /var/tmp itself do. /var/home, /run/user and /var/lib count. Another home under
    // /var/home and anything in /run/media do not, and /var/homes is not taken for /var/home.
    struct Fall {
        fs::path pfad;
        std::optional<fs::path> heim;
        std::optional<std::string_view> art;
    } faelle[] = {
        {var_heim / "Kurs", var_heim, std::nullopt},
        {var_heim, var_heim, std::nullopt},
        {var_heim / ".config/x", var_heim, "system"},
        {"/var/tmp/bert", var_heim, "system"},
        {"/var/tmp", var_heim, "system"},
        {"/var/home/anna/Kurs", fs::path("/var/home/anna"), std::nullopt},
        {"/var/home/bert", fs::path("/var/home/anna"), std::nullopt},
        {"/var/home", fs::path("/var/home/anna"), "system"},  // holds all homes
        {"/run/media/anna/STICK/Kurs", h, std::nullopt},
        {"/run/media", h, std::nullopt},
        {"/run/user/1000", h, "system"},
        {"/var/lib/x", h, "system"},
        {"/var/homes", h, "system"},
    };
    for (auto const& f : faelle) EXPECT_EQ(systemordner(f.pfad, f.heim), f.art) << f.pfad;

    fs::create_directories(h / "Windows");
    // SystemRoot names a Windows folder, and paths inside it count as system folders.
    setenv("SystemRoot", (h / "Windows").c_str(), 1);
    EXPECT_EQ(systemordner(h / "Windows/System32", h), "system");
    setenv("SystemRoot", "", 1);  // set but empty: names no folder, refuses nothing
    EXPECT_EQ(systemordner(h / "Kurs", h), std::nullopt);
    // Removed so the variable does not carry over into later tests in the same process.
    unsetenv("SystemRoot");
}

// schreibprobe succeeds in Documents without leaving anything there, and fails for a folder that
// does not exist.
TEST_F(Pruefung, WriteProbeLeavesNothing) {
    EXPECT_TRUE(ablage::schreibprobe(doku));
    EXPECT_TRUE(fs::is_empty(doku));
    EXPECT_FALSE(ablage::schreibprobe(h / "nichts"));
}

// listenmarke_setzen rewrites the marker as version 1 with status "liste" and the given id,
// without angelegt or von. lokale_pfade returns only the local folder, since the account entry has
// no path.
TEST_F(Pruefung, ListMarkerAndLocalPaths) {
    fs::path o = doku / "Kurs";
    fs::create_directories(o);
    schreiben(o / ".lorvo-ordner.json", R"({"v":1,"status":"aktiv","am":1,"angelegt":7,"id":"o0000000009"})");
    ASSERT_TRUE(ablage::listenmarke_setzen(o, "o0000000002"));
    auto m = json::parse(std::ifstream(o / ".lorvo-ordner.json"));
    EXPECT_EQ(m["v"], 1);
    EXPECT_EQ(m["status"], "liste");
    EXPECT_EQ(m["id"], "o0000000002");
    EXPECT_FALSE(m.contains("angelegt"));
    EXPECT_FALSE(m.contains("von"));
    EXPECT_EQ(ablage::lokale_pfade(test::ablage_von(*app).liste()), std::vector<fs::path>{liste});
}

}  // namespace
