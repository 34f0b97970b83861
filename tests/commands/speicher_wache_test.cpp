// The storage check at start, through the real set-up and the command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "lib/speicher_wache.h"
#include "lib/start.h"
#include "support/baum.h"
#include "support/testschale.h"

namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders, then writes `inhalt` in binary mode, so the default empty
// string leaves an empty file that only marks a path as present.
void datei(fs::path const& p, std::string const& inhalt = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << inhalt;
}

using test::lesen;

// What one start yields: everything set-up wrote to standard error, and the JSON answer of the
// `speicher_wache` command, which the tests expect to be null unless a loss was found.
struct Start {
    std::string fehlerausgabe;
    aufruf::json antwort;
};

// Each test gets a fresh `test::Heim`; the snapshot and the log sit in its data folder, next to
// the web view tree that the measurement reads.
struct Speicherwache : ::testing::Test {
    test::Heim heim;
    fs::path lokal = heim.daten();  // on Linux the local data folder is the data folder
    fs::path schnappschuss = heim.daten() / "speicher-wache.json";
    fs::path protokoll = heim.daten() / "speicher-wache.log";
    // The own-origin IndexedDB folder of the web view layout; `datenbanken` puts one subfolder
    // with an `IndexedDB.sqlite3` here per database.
    fs::path idb_ordner = lokal / "webview/databases/indexeddb/v1/lorvo_localhost_0";

    // One start of the program: the set-up, then the page's question.
    Start starten() {
        test::Testschale app;
        // Standard error is captured only around `einrichten`, so any loss message must come from
        // set-up; the command is asked afterwards and reports what that set-up found.
        testing::internal::CaptureStderr();
        auto status = lib::einrichten(app);
        Start s{testing::internal::GetCapturedStderr(), {}};
        EXPECT_TRUE(status.ok());
        s.antwort = test::als_json(app.rufen("speicher_wache"));
        return s;
    }
    // For n = 3 this makes `db0`, `db1` and `db2`, each with an empty `IndexedDB.sqlite3`; for n =
    // 0 it creates nothing, not even `idb_ordner`.
    void datenbanken(int n) {
        for (int i = 0; i < n; ++i) datei(idb_ordner / ("db" + std::to_string(i)) / "IndexedDB.sqlite3");
    }
    // Parses the snapshot this start wrote; if it does not parse, the failure is recorded and a
    // default `SpeicherStand` is returned so the caller's comparisons still run.
    lib::SpeicherStand gemessen() {
        auto s = lib::stand_lesen(lesen(schnappschuss));
        EXPECT_TRUE(s.has_value()) << lesen(schnappschuss);
        return s.value_or(lib::SpeicherStand{});
    }
};

TEST_F(Speicherwache, MeasuresTheLayoutsItKnows) {
    struct Fall {
        char const* name;
        std::function<void(fs::path const&)> anlegen;
        std::uint32_t idb;
        bool local_storage;
    };
    std::string const v1 = "webview/databases/indexeddb/v1/";
    // Expected counts by case: in the web view, own-origin subfolders that hold
    // `IndexedDB.sqlite3` count, so `a` and `b` give 2 while `halb` and the foreign origin give
    // nothing. In the profile layout, `eigen/z1` and `kurz/z` give 2; `fremd`, `zu-kurz` and
    // `kaputt` are not counted, and neither is `anderswo`. In the general search, `f1`, `f2` and
    // `d1` plus `b/c`'s `x` give 4.
    Fall const faelle[] = {
        {"leer", [](fs::path const&) {}, 0, false},
        {"web view: only the own origin counts",
         [&](fs::path const& l) {
             datei(l / v1 / "lorvo_localhost_0/a/IndexedDB.sqlite3");
             datei(l / v1 / "lorvo_localhost_0/b/IndexedDB.sqlite3");
             fs::create_directories(l / v1 / "lorvo_localhost_0/halb");
             datei(l / v1 / "https_example.org_0/c/IndexedDB.sqlite3");
             datei(l / "webview/localstorage/lorvo_localhost_0.localstorage");
         },
         2, true},
        {"web view: another origin only",
         [&](fs::path const& l) {
             datei(l / v1 / "https_example.org_0/c/IndexedDB.sqlite3");
             datei(l / "webview/localstorage/https_example.org_0.localstorage");
         },
         0, false},
        {"profile layout by origin file, general search skipped",
         [](fs::path const& l) {
             fs::path eigen = l / "Default/Speicher/eigen";
             datei(eigen / "origin", "lorvo://localhost");
             datei(eigen / "IndexedDB/z1/IndexedDB.sqlite3");
             fs::create_directories(eigen / "IndexedDB/z2");
             datei(eigen / "LocalStorage/localstorage.sqlite3");
             datei(l / "Default/Speicher/kurz/origin", "lorvo");  // five bytes: still ours
             datei(l / "Default/Speicher/kurz/IndexedDB/z/IndexedDB.sqlite3");
             datei(l / "Default/Speicher/fremd/origin", "https://example.org");
             datei(l / "Default/Speicher/fremd/IndexedDB/z/IndexedDB.sqlite3");
             datei(l / "Default/Speicher/zu-kurz/origin", "lorv");
             datei(l / "Default/Speicher/zu-kurz/IndexedDB/z/IndexedDB.sqlite3");
             datei(l / "Default/Speicher/kaputt/origin", "lorvo\xff");
             datei(l / "Default/Speicher/kaputt/IndexedDB/z/IndexedDB.sqlite3");
             datei(l / "anderswo/IndexedDB/x");
         },
         2, true},
        {"general search: every IndexedDB folder, exact names",
         [](fs::path const& l) {
             datei(l / "a/IndexedDB/f1");
             datei(l / "a/IndexedDB/f2");
             fs::create_directories(l / "a/IndexedDB/d1/tief");
             datei(l / "b/c/IndexedDB/x");
             // Neither this file named `IndexedDB` nor the lower-case `indexeddb` below adds to
             // the 4; `Local Storage` alone still sets `local_storage`.
             datei(l / "d/IndexedDB");  // a file
             datei(l / "e/indexeddb/x");
             fs::create_directories(l / "g/Local Storage");
         },
         4, true},
        {"general search: LocalStorage", [](fs::path const& l) { fs::create_directories(l / "h/LocalStorage"); },
         0, true},
        {"general search: nine levels down counts, ten do not",
         [](fs::path const& l) {
             // Here `IndexedDB` is the ninth path component below the data folder and counts as 1;
             // one more level down is not counted.
             datei(l / "1/2/3/4/5/6/7/8/IndexedDB/x");
             datei(l / "1/2/3/4/5/6/7/8/9/IndexedDB/x");
         },
         1, false},
        {"general search: links are not followed",
         [this](fs::path const& l) {
             // The targets live outside the data folder, so the only way to reach them is through
             // the links; the expected 0 shows that neither they nor the self-loop `schleife` were
             // walked.
             datei(heim.pfad() / "aussen/IndexedDB/x");
             datei(heim.pfad() / "aussen/IndexedDB/y");
             fs::create_directories(l);
             fs::create_directory_symlink(heim.pfad() / "aussen", l / "verweis");
             fs::create_directory_symlink(heim.pfad() / "aussen/IndexedDB", l / "IndexedDB");
             fs::create_directory_symlink(l, l / "schleife");
         },
         0, false},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        // Clears the previous case's tree and its outside link targets before this case builds its
        // own.
        fs::remove_all(heim.pfad() / ".local");
        fs::remove_all(heim.pfad() / "aussen");
        f.anlegen(lokal);
        auto s = starten();
        auto m = gemessen();
        EXPECT_EQ(m.idb, f.idb);
        EXPECT_EQ(m.local_storage, f.local_storage);
        EXPECT_EQ(m.ordner, lokal.string());
        // Each case starts without a readable earlier snapshot, so no loss can be reported.
        EXPECT_EQ(s.antwort, nullptr);
    }
}

TEST_F(Speicherwache, ReadsThePreviousSnapshotStrictlyAndDecidesTheLoss) {
    struct Fall {
        std::string inhalt;  // "@" stands for the local data folder
        int jetzt_idb;
        bool verlust;
    };
    // A valid snapshot body, reused by the cases that put extra members or byte order marks around
    // it.
    std::string const gut = R"("idb":3,"local_storage":true,"zeit":"100","ordner":"@")";
    // 300 opening and 300 closing brackets. In the nested duplicate-key case, `substr(0, 200)` and
    // `substr(400)` each give 200 brackets, so that object sits 201 arrays deep inside `neu`.
    std::string const tief = std::string(300, '[') + std::string(300, ']');
    // A loss needs all of these: a snapshot that parses strictly, the same folder byte for byte,
    // an earlier count above 0 and a count of 0 now. With 3 before and 2 now there is no loss.
    // Accepted forms are an object in any member order or a four-element array in the order `idb`,
    // `local_storage`, `zeit`, `ordner`, with `idb` up to 4294967295. Keys are compared after
    // escapes are decoded, so an escaped spelling of `idb` next to `idb` is a duplicate.
    Fall const faelle[] = {
        {R"({"idb":3,"local_storage":true,"zeit":"100","ordner":"@"})", 0, true},
        {" \n{ \"zeit\" : \"100\",\n \"ordner\":\"@\", \"neu\": {\"a\": [1, {}]}, \"local_storage\":false, "
         "\"idb\":3 }\n ",
         0, true},
        {R"([3,true,"100","@"])", 0, true},
        {R"({"idb":4294967295,"local_storage":true,"zeit":"100","ordner":"@"})", 0, true},
        {"\xEF\xBB\xBF{" + gut + "}", 0, true},  // one byte order mark is skipped
        {R"({"neu":)" + tief + "," + gut + "}", 0, true},  // other members: any depth, any kind
        {R"({"neu":{"idb":1,"a":[-1.5e3,null]},"x":null,)" + gut + "}", 0, true},
        {R"({"id\u0062":3,"local_storage":true,"zeit":"100","ordner":"@"})", 0, true},
        // malformed: counts as absent
        {"kaputt", 0, false},
        {"", 0, false},
        {R"({"idb":3,"local_storage":true,"zeit":"100"})", 0, false},
        {R"({"idb":-1,"local_storage":true,"zeit":"100","ordner":"@"})", 0, false},
        {R"({"idb":3.0,"local_storage":true,"zeit":"100","ordner":"@"})", 0, false},
        {R"({"idb":4294967296,"local_storage":true,"zeit":"100","ordner":"@"})", 0, false},
        {R"({"idb":3,"idb":3,"local_storage":true,"zeit":"100","ordner":"@"})", 0, false},
        {R"({"idb":3,"local_storage":"true","zeit":"100","ordner":"@"})", 0, false},
        {R"({"idb":3,"local_storage":true,"zeit":100,"ordner":"@"})", 0, false},
        {R"({"idb":3,"local_storage":true,"zeit":"100","ordner":"@"} x)", 0, false},
        {R"({"idb":3,"local_storage":true,"zeit":"100","ordner":"@"}{})", 0, false},
        {R"([3,true,"100"])", 0, false},
        {R"([3,true,"100","@",1])", 0, false},
        {R"("3")", 0, false},
        {"3", 0, false},
        {"null", 0, false},
        {"{}", 0, false},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{" + gut + "}", 0, false},
        {"\xEF\xBB{" + gut + "}", 0, false},
        {R"({"neu":"\xff",)" + gut + "}", 0, false},  // not UTF-8, even where ignored
        {R"({"neu":1e400,)" + gut + "}", 0, false},
        {R"({"neu":{"a":1,"a":2},)" + gut + "}", 0, false},  // keys twice at any level
        {R"({"neu":[)" + tief.substr(0, 200) + R"({"a":1,"a":2})" + tief.substr(400) + "]," + gut + "}", 0, false},
        {R"({"idb":3,"id\u0062":3,"local_storage":true,"zeit":"100","ordner":"@"})", 0, false},
        {R"({"IDB":3,"local_storage":true,"zeit":"100","ordner":"@"})", 0, false},
        {R"({"idb":-0,"local_storage":true,"zeit":"100","ordner":"@"})", 0, false},
        {R"({"idb":3e0,"local_storage":true,"zeit":"100","ordner":"@"})", 0, false},
        {R"({"idb":18446744073709551616,"local_storage":true,"zeit":"100","ordner":"@"})", 0, false},
        {R"({"idb":[3],"local_storage":true,"zeit":"100","ordner":"@"})", 0, false},
        {R"({"idb":3,"local_storage":true,"zeit":"100","ordner":{}})", 0, false},
        {R"({"idb":3,"local_storage":null,"zeit":"100","ordner":"@"})", 0, false},
        {R"([3,true,"100",["@"]])", 0, false},
        {R"([3,true,"100","@",[]])", 0, false},
        {R"([[3],true,"100","@"])", 0, false},
        {R"([3,true,"100","@"] [])", 0, false},
        // the decision
        {R"({"idb":3,"local_storage":true,"zeit":"100","ordner":"/anderer/ordner"})", 0, false},
        {R"({"idb":0,"local_storage":true,"zeit":"100","ordner":"@"})", 0, false},
        {R"({"idb":3,"local_storage":true,"zeit":"100","ordner":"@"})", 2, false},  // only local storage went
        {R"({"idb":3,"local_storage":true,"zeit":"100","ordner":"@/"})", 0, false},  // byte for byte
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.inhalt);
        fs::remove_all(heim.pfad() / ".local");
        // Creates the databases present at this start, or none at all for 0.
        datenbanken(f.jetzt_idb);
        std::string inhalt = f.inhalt;
        // Replaces every `@` with the local data folder, so a case can also name a folder with a
        // trailing slash and expect no match.
        for (auto i = inhalt.find('@'); i != std::string::npos; i = inhalt.find('@'))
            inhalt.replace(i, 1, lokal.string());
        datei(schnappschuss, inhalt);
        auto s = starten();
        // A loss must show up on both channels at once: text on standard error and a non-null
        // answer from the command.
        EXPECT_EQ(!s.fehlerausgabe.empty(), f.verlust) << s.fehlerausgabe;
        EXPECT_EQ(!s.antwort.is_null(), f.verlust) << s.antwort.dump();
        // Replaced by this start's measurement, compact.
        std::regex const form(R"re(\{"idb":(\d+),"local_storage":false,"zeit":"\d+","ordner":"([^"]*)"\})re");
        std::smatch m;
        std::string jetzt = lesen(schnappschuss);
        ASSERT_TRUE(std::regex_match(jetzt, m, form)) << jetzt;
        EXPECT_EQ(m[1], std::to_string(f.jetzt_idb));
        EXPECT_EQ(m[2], lokal.string());
    }
}

TEST_F(Speicherwache, ALossIsReportedOnceEverywhere) {
    // First start with no snapshot: nothing to compare, so nothing is reported, and a snapshot
    // with 0 databases is written.
    auto erster = starten();
    EXPECT_EQ(erster.antwort, nullptr);
    EXPECT_EQ(erster.fehlerausgabe, "");
    EXPECT_EQ(gemessen().idb, 0u);

    datenbanken(3);
    datei(lokal / "webview/localstorage/lorvo_localhost_0.localstorage");
    // Going from 0 to 3 databases is not a loss; this start only records 3 and local storage for
    // the next start.
    EXPECT_EQ(starten().antwort, nullptr);
    auto vorher = gemessen();
    EXPECT_EQ(vorher.idb, 3u);
    EXPECT_TRUE(vorher.local_storage);

    // Removing the whole web view tree brings the count from 3 to 0, which is the one change
    // reported.
    fs::remove_all(lokal / "webview");
    auto verlust = starten();
    auto jetzt = gemessen();
    // The log line leads with this start's time and names the previous start's time. On standard
    // error it gets a prefix and an extra blank line.
    std::string const zeile = jetzt.zeit + " VERLUST: beim Start " + vorher.zeit +
                              " lagen 3 IndexedDB-Datenbanken (localStorage: true) in " + lokal.string() +
                              ", jetzt 0 (localStorage: false)\n";
    EXPECT_EQ(verlust.fehlerausgabe, "Lorvo-Desktop Speicherwache: " + zeile + "\n");
    EXPECT_EQ(lesen(protokoll), zeile);
    // The answer is compared as exact text: both states serialised by `lib::stand_json`, then the
    // log's path.
    EXPECT_EQ(verlust.antwort.dump(), R"({"vorher":)" + lib::stand_json(vorher) + R"(,"jetzt":)" +
                                          lib::stand_json(jetzt) + R"(,"protokoll":")" + protokoll.string() +
                                          "\"}");

    // The snapshot now holds 0 databases, so this start has nothing to report and must not write
    // to the log again.
    auto danach = starten();
    EXPECT_EQ(danach.antwort, nullptr);
    EXPECT_EQ(danach.fehlerausgabe, "");
    EXPECT_EQ(lesen(protokoll), zeile);  // appended once, never shortened
}

TEST_F(Speicherwache, AnUnwritableLogStillReportsToStandardErrorAndThePage) {
    // A previous snapshot with 2 databases in this folder, while none exist now, forces a loss.
    datei(schnappschuss, R"({"idb":2,"local_storage":false,"zeit":"7","ordner":")" + lokal.string() + "\"}");
    fs::create_directories(protokoll);  // cannot be opened as a file, even by root
    auto s = starten();
    EXPECT_NE(s.fehlerausgabe.find("VERLUST: beim Start 7 lagen 2 IndexedDB-Datenbanken"), std::string::npos);
    EXPECT_EQ(s.antwort["protokoll"], protokoll.string());
    // The snapshot is still replaced even though the log could not be written.
    EXPECT_EQ(gemessen().idb, 0u);
}

// With neither variable set there is no data folder to resolve: nothing is reported and `.local`
// is never created.
TEST_F(Speicherwache, WithoutAHomeNothingIsMeasuredOrWritten) {
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    auto s = starten();
    EXPECT_EQ(s.antwort, nullptr);
    EXPECT_FALSE(fs::exists(heim.pfad() / ".local"));
}

}  // namespace
