// Choosing, switching and giving up the account folder through the real
// command handler, in a temporary home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "gemeinsam/json.h"
#include "gemeinsam/text.h"
#include "lib/start.h"
#include "support/baum.h"
#include "support/ordner_fixture.h"
#include "support/testschale.h"
#include "support/warten.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using aufruf::json;
using test::lesen;
using test::schreiben;

// Refusal text for a token that is not the pending one. It covers a choice superseded by a newer
// one, a token already used by a switch, and a made-up token. The tests compare the handler's
// wording against it exactly.
constexpr char const* veraltet = "Diese Wahl gilt nicht mehr — bitte den Ordner noch einmal wählen";
// The "fehler" of a switch whose confirmation word does not match what the survey asked for.
// Examples are "uebernahme" for an empty new folder, or "umzug" for a folder with content.
constexpr char const* geaendert = "Im gewählten Ordner hat sich inzwischen etwas geändert — bitte noch einmal wählen.";
// Refusal text for choosing or giving up while a switch is still running on another thread.
constexpr char const* laeuft = "Ein Ordnerwechsel läuft gerade";

// Helpers on top of test::FrischesKonto, whose konto, doku, heim, app, starten and rufen all tests
// here use.
struct Wechsel : test::FrischesKonto {
    // The default account folder, made ready as the page's first call does.
    void konto_bereit() { ASSERT_EQ(rufen("ordner_wurzel")["erreichbar"], true); }

    // Goes through app->rufen directly and extracts the refusal text with test::als_ablehnung. It
    // is for calls refused before they run, as opposed to answers that carry "ok": false.
    std::string abgelehnt(std::string const& name, json argumente) {
        return test::als_ablehnung(app->rufen(name, std::move(argumente)));
    }
    // Queues the path the folder dialog will return, then chooses without a name so the command
    // opens the dialog. Each call adds one entry to app->dialoge().
    json waehlen_dialog(fs::path const& ordner) {
        app->dialog_antwort({ordner, {}});
        return rufen("ordner_waehlen");
    }
    // The watcher's reports after event number `vorher`, once the first came
    // (at most 6 s, stretched).
    std::vector<json> berichte_nach(std::size_t vorher) {
        std::vector<json> berichte;
        // The list only fills in the poll that ends the wait, because any non-empty pass returns
        // true at once. So it holds every report present at that moment, which lets callers assert
        // that exactly one came.
        test::warten_bis(
            [&] {
                auto ev = app->ereignisse();
                for (std::size_t j = vorher; j < ev.size(); ++j)
                    if (ev[j].name == "lorvo-ordner") berichte.push_back(ev[j].nutzlast);
                return !berichte.empty();
            },
            6s, 100ms);
        return berichte;
    }
    // Confirms a pending choice by its token; the word is "umzug" or "uebernahme" in these tests.
    json wechseln(json const& wahl, std::string wort) {
        return rufen("ordner_wechseln", {{"token", wahl["token"]}, {"bestaetigt", wort}});
    }
    // The choice file. Failure tests check that it stays absent or byte-for-byte unchanged.
    fs::path konfig_datei() const { return heim.konfig() / "ordner.json"; }

    // The marker's members, its time left out and `angelegt` only as present.
    json marke(fs::path const& ordner) {
        // "am" is erased because it is a time that differs per run. "angelegt" is collapsed to
        // true, so expectations only say whether the app created the folder.
        json m = json::parse(lesen(ordner / ".lorvo-ordner.json"));
        m.erase("am");
        if (m.contains("angelegt")) m["angelegt"] = true;
        return m;
    }
    // Payloads of every "lorvo-ordner-umzug" event so far, in arrival order; the last one is the
    // final progress of a move.
    std::vector<json> staende() {
        std::vector<json> s;
        for (auto const& e : app->ereignisse())
            if (e.name == "lorvo-ordner-umzug") s.push_back(e.nutzlast);
        return s;
    }
    // True if any entry below the folder has a name starting ".lorvo-tmp-". A folder that cannot
    // be opened sets ec and leaves the iterator at its end, so the result is false.
    static bool temp_da(fs::path const& ordner) {
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(ordner, ec))
            if (e.path().filename().string().starts_with(".lorvo-tmp-")) return true;
        return false;
    }
};

// Makes a sparse file. ftruncate sets the size without writing data, so off_t(1) << 40 gives a 1
// TiB file that takes almost no disk space. Without O_TRUNC an existing file is only resized.
void duenn(fs::path const& pfad, off_t groesse) {
    int fd = ::open(pfad.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, groesse), 0);
    ::close(fd);
}

TEST_F(Wechsel, MoveToANewFolderByName) {
    starten();
    konto_bereit();
    schreiben(konto / "a.txt", "A");
    schreiben(konto / "kurs/b.md", "bb");

    auto erste = rufen("ordner_waehlen", {{"name", "Erst"}});
    // Surrounding spaces are dropped and the slash becomes a hyphen, so " Studium/Neu " maps to
    // doku/"Studium-Neu". A given name opens no dialog.
    auto w = rufen("ordner_waehlen", {{"name", " Studium/Neu "}});
    EXPECT_TRUE(app->dialoge().empty());
    fs::path neu = doku / "Studium-Neu";
    std::string token = w["token"];
    // Tokens begin with "w", and a second choice gets a different one.
    EXPECT_TRUE(token.starts_with("w"));
    EXPECT_NE(token, erste["token"]);
    // Compared as serialized text, so member order counts. A target that does not exist yet
    // surveys as "leer" with zero counts and asks for "umzug".
    EXPECT_EQ(w.dump(), R"({"abgebrochen":false,"token":")" + token + R"(","befund":{"pfad":")" + neu.string() +
                            R"(","art":"leer","dateien":0,"ordner":0,"gekuerzt":false,"lorvo":false,"obsidian":false},)"
                            R"("bestaetigung":"umzug","alt":")" + konto.string() + R"("})");
    EXPECT_FALSE(fs::exists(neu));  // made only when confirmed

    // Only the latest choice is pending, so the first token is already stale.
    EXPECT_EQ(abgelehnt("ordner_wechseln", {{"token", erste["token"]}, {"bestaetigt", "umzug"}}), veraltet);
    auto a = wechseln(w, "umzug");
    ASSERT_EQ(a["ok"], true) << a.dump();
    json vermerk = a["vermerk"];
    // a.txt and kurs/b.md are copied: 1 + 2 = 3 bytes and one folder, kurs.
    EXPECT_EQ(a.dump(), R"({"ok":true,"abgebrochen":false,"pfad":")" + neu.string() + R"(","alt":")" +
                            konto.string() + R"(","vermerk":)" + vermerk.dump() +
                            R"(,"bericht":{"kopiert":2,"gleich":0,"bytes":3,"ordner":1,"ausgelassen":0,"umbenannt":[]},)"
                            R"("papierkorb":false})");
    // "nr" and "am" are taken from the answer itself because they vary; everything else is fixed.
    EXPECT_EQ(vermerk.dump(), R"({"nr":)" + vermerk["nr"].dump() + R"(,"art":"umzug","von":")" + konto.string() +
                                  R"(","nach":")" + neu.string() + R"(","am":)" + vermerk["am"].dump() +
                                  R"(,"kopiert":2,"gleich":0,"bytes":3,"umbenannt":[]})");
    // The choice file is written with two-space indentation. It holds the new root, this one note
    // and an empty "verlassen".
    EXPECT_EQ(lesen(konfig_datei()), "{\n  \"v\": 1,\n  \"wurzel\": \"" + neu.string() +
                                         "\",\n  \"vermerke\": [\n    {\n      \"nr\": " + vermerk["nr"].dump() +
                                         ",\n      \"art\": \"umzug\",\n      \"von\": \"" + konto.string() +
                                         "\",\n      \"nach\": \"" + neu.string() + "\",\n      \"am\": " +
                                         vermerk["am"].dump() +
                                         ",\n      \"kopiert\": 2,\n      \"gleich\": 0,\n      \"bytes\": 3,\n"
                                         "      \"umbenannt\": []\n    }\n  ],\n  \"verlassen\": []\n}");

    EXPECT_EQ(lesen(neu / "a.txt"), "A");
    EXPECT_EQ(lesen(neu / "kurs/b.md"), "bb");
    EXPECT_EQ(lesen(konto / "kurs/b.md"), "bb");  // the old folder keeps its files
    EXPECT_EQ(marke(neu), json({{"v", 1}, {"status", "aktiv"}, {"von", konto.string()}, {"angelegt", true}}));
    // The old folder's marker turns "verlassen" and points to the new folder, while the new one
    // names the old in "von".
    EXPECT_EQ(marke(konto), json({{"v", 1}, {"status", "verlassen"}, {"nach", neu.string()}, {"angelegt", true}}));
    auto s = staende();
    ASSERT_FALSE(s.empty());
    // The last progress event reaches the totals: 2 of 2 files and 3 of 3 bytes.
    EXPECT_EQ(s.back().dump(), R"({"dateien":2,"gesamt":2,"bytes":3,"gesamt_bytes":3})");

    // A token works once. After a successful switch it is stale as well.
    EXPECT_EQ(abgelehnt("ordner_wechseln", {{"token", token}, {"bestaetigt", "umzug"}}), veraltet);
    auto wurzel = rufen("ordner_wurzel");
    EXPECT_EQ(wurzel["pfad"], neu.string());
    EXPECT_EQ(wurzel["laeuft"], false);
    EXPECT_EQ(wurzel["vermerke"], json::array({vermerk}));
}

TEST_F(Wechsel, AnEmptyFolderTheAppMadeGoesToTheTrash) {
    starten();
    // This makes the old folder hold nothing the user put there, which is the case in which the
    // move sends it to the trash.
    konto_bereit();  // holds nothing but its fresh marker
    fs::path neu = doku / "Neu";
    auto a = wechseln(rufen("ordner_waehlen", {{"name", "Neu"}}), "umzug");
    EXPECT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["papierkorb"], true);
    EXPECT_FALSE(fs::exists(konto));
    // The trash keeps the folder under its own name "Lorvo", marker included, inside the home's
    // XDG trash.
    EXPECT_TRUE(fs::is_regular_file(heim.pfad() / ".local/share/Trash/files/Lorvo/.lorvo-ordner.json"));
}

TEST_F(Wechsel, TakeOverNeedsItsWordAndNeverTrashesTheOldFolder) {
    starten();
    konto_bereit();
    fs::path ziel = heim.pfad() / "Vorhanden";
    schreiben(ziel / "alt.md", "schon da");
    schreiben(ziel / ".obsidian/app.json", "{}");

    auto w = waehlen_dialog(ziel);
    ASSERT_EQ(app->dialoge().size(), 1u);
    EXPECT_EQ(app->dialoge()[0].text, "Ordner für Lorvo wählen");
    // The dialog opens in the documents folder.
    EXPECT_EQ(app->dialoge()[0].start, doku);
    // The .obsidian folder counts as content: two files and one folder, so "inhalt" with the
    // obsidian flag set.
    EXPECT_EQ(w["befund"].dump(), R"({"pfad":")" + ziel.string() +
                                      R"(","art":"inhalt","dateien":2,"ordner":1,"gekuerzt":false,"lorvo":false,"obsidian":true})");
    EXPECT_EQ(w["bestaetigung"], "uebernahme");
    // The wrong word fails with geaendert, and no choice file is written.
    EXPECT_EQ(wechseln(w, "umzug").dump(), R"({"ok":false,"abgebrochen":false,"fehler":")" + std::string(geaendert) +
                                               R"(","alt":")" + konto.string() + R"(","papierkorb":false})");
    EXPECT_FALSE(fs::exists(konfig_datei()));

    // A fresh choice is needed because the failed attempt used up the token.
    auto a = wechseln(waehlen_dialog(ziel), "uebernahme");
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["papierkorb"], false);
    EXPECT_EQ(a["vermerk"]["art"], "uebernahme");
    // konto holds only its marker here, as in the trash test, yet a take-over leaves it in place
    // marked "verlassen".
    EXPECT_EQ(marke(konto), json({{"v", 1}, {"status", "verlassen"}, {"nach", ziel.string()}, {"angelegt", true}}));
    // The taken-over folder gets a marker without "angelegt", since the app did not create it.
    EXPECT_EQ(marke(ziel), json({{"v", 1}, {"status", "aktiv"}, {"von", konto.string()}}));
}

// Leftover temporary names of any writer are no content: the survey does not
// count them (an empty folder needs no take-over) and the move leaves them.
// Only names of 11 bytes or more that begin with the prefix are such names.
TEST_F(Wechsel, LeftoverTemporaryNamesAreNeitherSurveyedNorMoved) {
    // Each case is a path written into a target, and whether survey and move must treat it as the
    // user's file.
    struct Fall {
        std::string name;
        bool inhalt;  // the user's file
    } faelle[] = {
        {".lorvo-tmp-", false},
        {".lorvo-tmp-4242-9", false},
        {".lorvo-tmp-x", false},
        {".lorvo-tmp-notizen.md", false},
        {"sub/.lorvo-tmp-4242-7", false},
        {"a/b/.lorvo-tmp-", false},
        {".lorvo-tmp", true},
        {"a.lorvo-tmp-1", true},
        {"sub/x.lorvo-tmp-4242-7", true},
    };
    starten();
    konto_bereit();
    schreiben(konto / "a.txt", "A");
    // Starts at 1 for a.txt. Each case marked inhalt and written into konto adds one expected
    // copy.
    std::uint64_t kopiert = 1;
    for (std::size_t i = 0; i < std::size(faelle); ++i) {
        auto const& f = faelle[i];
        SCOPED_TRACE(f.name);
        // A separate target per case, so no survey sees an earlier case's files.
        fs::path ziel = heim.pfad() / ("Ziel" + std::to_string(i));
        schreiben(ziel / f.name, "left over");
        auto w = waehlen_dialog(ziel);
        // The slash count is the number of subfolders the path creates; "a/b/.lorvo-tmp-" makes
        // two. Folders count as content even when they hold only a temporary name, so that case
        // still needs "uebernahme".
        std::uint64_t ordner = std::count(f.name.begin(), f.name.end(), '/');
        bool leer = !f.inhalt && ordner == 0;
        EXPECT_EQ(w["befund"]["art"], leer ? "leer" : "inhalt") << w.dump();
        EXPECT_EQ(w["befund"]["dateien"], f.inhalt ? 1 : 0) << w.dump();
        EXPECT_EQ(w["befund"]["ordner"], ordner) << w.dump();
        EXPECT_EQ(w["bestaetigung"], leer ? "umzug" : "uebernahme") << w.dump();
        // The same name goes into konto as well, so the final move meets every case. The two
        // "sub/..." cases share one subfolder there.
        schreiben(konto / f.name, "left over");
        if (f.inhalt) ++kopiert;
    }

    auto a = wechseln(rufen("ordner_waehlen", {{"name", "Neu"}}), "umzug");
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["bericht"]["kopiert"], kopiert) << a.dump();
    fs::path neu = doku / "Neu";
    EXPECT_EQ(lesen(neu / "a.txt"), "A");
    // Temporary names are left behind, and the user's look-alike names are copied.
    for (auto const& f : faelle) EXPECT_EQ(fs::exists(neu / f.name), f.inhalt) << f.name;
}

TEST_F(Wechsel, ChoosingTheAccountFolderItselfChangesNothing) {
    starten();
    konto_bereit();
    // Snapshot of the whole home. Comparing it at the end proves nothing was written, not even a
    // marker.
    auto vorher = test::abbild(heim.pfad());
    auto w = rufen("ordner_waehlen", {{"name", "Lorvo"}});
    EXPECT_EQ(w["befund"].dump(), R"({"pfad":")" + konto.string() +
                                      R"(","art":"leer","dateien":0,"ordner":0,"gekuerzt":false,"lorvo":true,"obsidian":false})");
    EXPECT_EQ(w["bestaetigung"], "umzug");
    // The answer has no vermerk or bericht: choosing the current folder is answered ok without
    // doing any work.
    EXPECT_EQ(wechseln(w, "umzug").dump(), R"({"ok":true,"abgebrochen":false,"pfad":")" + konto.string() +
                                               R"(","alt":")" + konto.string() + R"(","papierkorb":false})");
    EXPECT_EQ(test::abbild(heim.pfad()), vorher);
}

// Names are case-sensitive here: "lorvo" beside "Lorvo" is another folder.
TEST_F(Wechsel, ANameDifferingOnlyInCaseIsANewFolder) {
    starten();
    konto_bereit();
    fs::path neu = doku / "lorvo";
    // The survey keeps the lowercase spelling instead of matching the existing "Lorvo".
    auto w = rufen("ordner_waehlen", {{"name", "lorvo"}});
    EXPECT_EQ(w["befund"]["pfad"], neu.string()) << w.dump();
    auto a = wechseln(w, "umzug");
    EXPECT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["pfad"], neu.string());
    EXPECT_TRUE(fs::is_regular_file(neu / ".lorvo-ordner.json"));
}

TEST_F(Wechsel, ChoosingAnswersCancelRefusalAndKeepsThePendingChoice) {
    starten();
    konto_bereit();
    // A regular file occupies "Neu", so the chosen path gets the suffix " (2)".
    schreiben(doku / "Neu", "a file of that name");
    auto w = rufen("ordner_waehlen", {{"name", "Neu"}});
    EXPECT_EQ(w["befund"]["pfad"], (doku / "Neu (2)").string());

    // Every ordner_waehlen answer ends with the current root under "alt".
    std::string alt = R"(,"alt":")" + konto.string() + R"("})";
    // With no dialog answer queued, the call reports abgebrochen true and carries no token.
    EXPECT_EQ(rufen("ordner_waehlen", {{"dialog", true}}).dump(), R"({"abgebrochen":true)" + alt);
    // "nul" is refused as a name before any dialog opens, with German and English text under the
    // code "name".
    EXPECT_EQ(rufen("ordner_waehlen", {{"name", "nul"}, {"dialog", true}}).dump(),
              R"({"abgebrochen":false,"abgelehnt":{"code":"name","de":"Dieser Name geht nicht als Ordnername — nimm )"
              R"(einen anderen (1–80 Zeichen).","en":"This name cannot be used for a folder — choose another one )"
              R"((1–80 characters)."})" + alt);
    // A path that does not exist is refused as "fehlt". Once it exists inside the current folder,
    // the refusal becomes "im_alten".
    EXPECT_EQ(waehlen_dialog(konto / "innen")["abgelehnt"]["code"], "fehlt");
    fs::create_directories(konto / "innen");
    EXPECT_EQ(waehlen_dialog(konto / "innen")["abgelehnt"]["code"], "im_alten");
    // Three dialogs: the cancelled one and the two folder picks. The call with the refused name
    // added none.
    ASSERT_EQ(app->dialoge().size(), 3u);  // the refused name showed none
    EXPECT_EQ(app->dialoge()[0].text, "Ordner für Lorvo wählen");

    // With both a name and a dialog, the dialog picks the place, under a different title. "Neu" is
    // still taken by the file, so the result is again "Neu (2)".
    app->dialog_antwort({doku, {}});
    auto am_ort = rufen("ordner_waehlen", {{"name", "Neu"}, {"dialog", true}});
    EXPECT_EQ(app->dialoge().back().text, "Ort für den Ordner von Lorvo wählen");
    EXPECT_EQ(am_ort["befund"]["pfad"], (doku / "Neu (2)").string());
    // The dialog choice superseded w, although both name the same path.
    EXPECT_EQ(abgelehnt("ordner_wechseln", {{"token", w["token"]}, {"bestaetigt", "umzug"}}), veraltet);

    // A dialog error becomes the refusal text. The refused call keeps am_ort pending.
    app->dialog_antwort({std::nullopt, std::string("Dialog kaputt")});
    EXPECT_EQ(abgelehnt("ordner_waehlen", json::object()), "Dialog kaputt");
    EXPECT_EQ(wechseln(am_ort, "umzug")["ok"], true);  // still the pending one
}

TEST_F(Wechsel, FailuresLeaveTheChoiceFileAndTheFoldersAsTheyWere) {
    starten();
    konto_bereit();
    schreiben(konto / "a.txt", "A");

    // A wrong word consumes the choice; the new folder stays, empty with its fresh marker.
    auto w = rufen("ordner_waehlen", {{"name", "Neu"}});
    EXPECT_EQ(wechseln(w, "uebernahme")["fehler"], geaendert);
    EXPECT_EQ(marke(doku / "Neu"), json({{"v", 1}, {"status", "aktiv"}, {"angelegt", true}}));
    EXPECT_EQ(abgelehnt("ordner_wechseln", {{"token", w["token"]}, {"bestaetigt", "umzug"}}), veraltet);
    // A token never handed out is refused with the same text as a stale one.
    EXPECT_EQ(abgelehnt("ordner_wechseln", {{"token", "w1-1"}, {"bestaetigt", "umzug"}}), veraltet);

    // The choice file cannot be written: the target's marker goes back to "umzug".
    fs::create_directories(konfig_datei() / "belegt");
    // Snapshot to prove the old folder, marker included, is untouched by the failed switch.
    auto vorher_konto = test::abbild(konto);
    auto a = wechseln(waehlen_dialog(doku / "Neu"), "umzug");
    EXPECT_EQ(a["ok"], false);
    EXPECT_TRUE(a["fehler"].get<std::string>().starts_with("Die Wahl ließ sich nicht speichern: ")) << a.dump();
    EXPECT_EQ(a["alt"], konto.string());
    // The target's marker is left at "umzug" with "von". That is the same state a cancelled move
    // leaves, which a later choice resumes as "fortsetzen".
    EXPECT_EQ(marke(doku / "Neu"), json({{"v", 1}, {"status", "umzug"}, {"von", konto.string()}, {"angelegt", true}}));
    EXPECT_EQ(test::abbild(konto), vorher_konto);
    EXPECT_TRUE(fs::is_directory(konfig_datei() / "belegt"));
    // The root stays the old folder, and no switch is reported as running.
    EXPECT_EQ(rufen("ordner_wurzel")["pfad"], konto.string());
    EXPECT_EQ(rufen("ordner_wurzel")["laeuft"], false);
}

// A page loaded while a switch ran learns its answer from the root, numbered,
// so it can tell the end of the switch it followed from an older one.
TEST_F(Wechsel, TheRootTellsTheAnswerOfTheLastSwitchOfTheRun) {
    starten();
    konto_bereit();
    // No "zuletzt" exists before any switch or give-up has run.
    EXPECT_FALSE(rufen("ordner_wurzel").contains("zuletzt"));
    json fehlschlag = wechseln(rufen("ordner_waehlen", {{"name", "Neu"}}), "uebernahme");
    ASSERT_EQ(fehlschlag["fehler"], geaendert);
    // Each run switch or give-up gets the next number, failed or not: this failure is 1.
    EXPECT_EQ(rufen("ordner_wurzel")["zuletzt"], json({{"nr", 1}, {"antwort", fehlschlag}}));
    EXPECT_EQ(abgelehnt("ordner_aufgeben", {{"bestaetigt", "Aufgeben"}}), "Aufgeben braucht die Bestätigung");
    EXPECT_EQ(rufen("ordner_wurzel")["zuletzt"]["nr"], 1) << "a call refused before it ran changes nothing";
    json umzug = wechseln(rufen("ordner_waehlen", {{"name", "Neu"}}), "umzug");
    ASSERT_EQ(umzug["ok"], true) << umzug.dump();
    EXPECT_EQ(rufen("ordner_wurzel")["zuletzt"], json({{"nr", 2}, {"antwort", umzug}}));
    json aufgabe = rufen("ordner_aufgeben", {{"bestaetigt", "aufgeben"}});
    // Giving up with no chosen folder is answered with ok false rather than refused, so it ran and
    // takes number 3.
    ASSERT_EQ(aufgabe["ok"], false) << aufgabe.dump();
    EXPECT_EQ(rufen("ordner_wurzel")["zuletzt"], json({{"nr", 3}, {"antwort", aufgabe}}));
}

TEST_F(Wechsel, NothingStartsWhileALocalFolderIsOpen) {
    fs::path lokal = heim.pfad() / "Kurs";
    // A local folder with a "liste" marker, made active in ordnerliste.json next to the account
    // folder's entry.
    schreiben(lokal / ".lorvo-ordner.json", R"({"v":1,"status":"liste","am":0,"id":"o0000000001"})");
    schreiben(heim.konfig() / "ordnerliste.json",
              json({{"v", 1},
                    {"aktiv", "o0000000001"},
                    {"ordner",
                     {{{"id", "konto"}, {"art", "konto"}, {"angelegt", 1}},
                      {{"id", "o0000000001"}, {"art", "lokal"}, {"name", "Kurs"}, {"pfad", lokal.string()}, {"angelegt", 2}}}}})
                  .dump());
    starten();
    std::string text = "Gerade ist ein Lorvo-Ordner nur auf diesem Gerät offen — öffne zuerst den Ordner deines Kontos.";
    // Choosing and giving up refuse with the same text. Choosing puts it under abgelehnt.de,
    // giving up under fehler.
    EXPECT_EQ(rufen("ordner_waehlen", {{"name", "Neu"}})["abgelehnt"]["de"], text);
    EXPECT_EQ(rufen("ordner_aufgeben", {{"bestaetigt", "aufgeben"}}).dump(),
              R"({"ok":false,"fehler":")" + text + R"("})");
    // No dialog opened, and the named folder was not created.
    EXPECT_TRUE(app->dialoge().empty());
    EXPECT_FALSE(fs::exists(doku / "Neu"));
}

TEST_F(Wechsel, CancelDuringALargeFileThenContinue) {
    starten();
    konto_bereit();
    schreiben(konto / "a1", "1");
    schreiben(konto / "a2", "2");
    // Holes are skipped but still hashed and proven: a large one keeps the copy
    // under way while the test looks and cancels, also under the sanitizers,
    // and only a cancel seen inside the file ends it soon.
    duenn(konto / "z.bin", off_t(1) << 40);
    fs::path neu = doku / "Neu";
    auto w = rufen("ordner_waehlen", {{"name", "Neu"}});
    // Cancelling when no switch runs answers false.
    EXPECT_EQ(test::als_json(app->rufen("ordner_umzug_abbrechen", json::object())), false);

    // The switch runs on its own thread, so the test can probe and cancel while it copies.
    auto lauf = std::async(std::launch::async, [&] { return wechseln(w, "umzug"); });
    // Polls every 50 µs for up to 60 s until a2 is in place and a temporary file exists, the state
    // in which the large file is being copied.
    test::warten_bis([&] { return fs::exists(neu / "a2") && temp_da(neu); }, 60s, 50us);
    ASSERT_TRUE(temp_da(neu));
    // While the switch runs, choosing and giving up are refused with laeuft.
    EXPECT_EQ(abgelehnt("ordner_waehlen", {{"name", "X"}}), laeuft);
    EXPECT_EQ(abgelehnt("ordner_aufgeben", {{"bestaetigt", "aufgeben"}}), laeuft);
    EXPECT_EQ(test::als_json(app->rufen("ordner_umzug_abbrechen", json::object())), true);
    // The wait is test::frist(10s), the stretched form of 10 s.
    ASSERT_EQ(lauf.wait_for(test::frist(10s)), std::future_status::ready) << "the cancel was not seen inside the file";
    EXPECT_EQ(lauf.get().dump(), R"({"ok":false,"abgebrochen":true,"fehler":"abgebrochen","alt":")" + konto.string() +
                                     R"(","papierkorb":false})");
    // After the cancel, no temporary file is left. The copied files stay, the target marker stays
    // "umzug", no choice file exists and the old folder is still "aktiv".
    EXPECT_FALSE(temp_da(neu));
    EXPECT_EQ(marke(neu), json({{"v", 1}, {"status", "umzug"}, {"von", konto.string()}, {"angelegt", true}}));
    EXPECT_FALSE(fs::exists(konfig_datei()));
    EXPECT_EQ(marke(konto), json({{"v", 1}, {"status", "aktiv"}, {"angelegt", true}}));

    // The large file shrinks in between, so the second run stays cheap on the disk.
    ASSERT_EQ(::truncate((konto / "z.bin").c_str(), 4096), 0);
    // Choosing the half-filled folder surveys as "fortsetzen" and still asks for "umzug".
    auto weiter = waehlen_dialog(neu);
    EXPECT_EQ(weiter["befund"]["art"], "fortsetzen");
    EXPECT_EQ(weiter["bestaetigung"], "umzug");
    auto a = wechseln(weiter, "umzug");
    ASSERT_EQ(a["ok"], true) << a.dump();
    // a1 and a2 are already there and count as "gleich". Only z.bin, now 4096 bytes, is copied,
    // and no folder is new.
    EXPECT_EQ(a["bericht"].dump(),
              R"({"kopiert":1,"gleich":2,"bytes":4096,"ordner":0,"ausgelassen":0,"umbenannt":[]})");
    // Once the switch has finished, a cancel again answers false.
    EXPECT_EQ(test::als_json(app->rufen("ordner_umzug_abbrechen", json::object())), false);
}

TEST_F(Wechsel, TheWatcherFollowsTheNewFolder) {
    starten();
    konto_bereit();
    // "neu" true means this call started a watcher.
    ASSERT_EQ(rufen("ordner_beobachten")["neu"], true);
    fs::path neu = doku / "Neu";
    ASSERT_EQ(wechseln(rufen("ordner_waehlen", {{"name", "Neu"}}), "umzug")["ok"], true);
    std::this_thread::sleep_for(1500ms);  // a report of the switch's own writes may still come
    // Only events after this index count, so reports caused by the switch's own writes are
    // ignored.
    auto vorher = app->ereignisse().size();
    schreiben(konto / "alt.md", "old folder");
    schreiben(neu / "neu.md", "new folder");
    auto berichte = berichte_nach(vorher);
    ASSERT_EQ(berichte.size(), 1u);
    // Only the write in the new folder is reported, as one path relative to it.
    EXPECT_EQ(berichte[0].dump(), R"({"n":1,"pfade":["neu.md"]})");
}

TEST_F(Wechsel, AWatcherThatWasNotRunningIsNotStarted) {
    starten();
    konto_bereit();
    ASSERT_EQ(wechseln(rufen("ordner_waehlen", {{"name", "Neu"}}), "umzug")["ok"], true);
    // No watcher ran before the switch, and asking now still starts a new one. So the switch did
    // not start a watcher itself.
    EXPECT_EQ(rufen("ordner_beobachten")["neu"], true);
}

TEST_F(Wechsel, GiveUpRefusals) {
    starten();
    konto_bereit();
    // Only the exact word "aufgeben" confirms; the capitalised form is refused before anything
    // runs.
    EXPECT_EQ(abgelehnt("ordner_aufgeben", {{"bestaetigt", "Aufgeben"}}), "Aufgeben braucht die Bestätigung");
    EXPECT_EQ(rufen("ordner_wurzel")["laeuft"], false);
    // With no chosen folder there is nothing to give up.
    EXPECT_EQ(rufen("ordner_aufgeben", {{"bestaetigt", "aufgeben"}}).dump(),
              R"({"ok":false,"fehler":"Es ist kein eigener Ordner gewählt — Lorvo arbeitet schon in der Vorgabe."})");
    ASSERT_EQ(wechseln(rufen("ordner_waehlen", {{"name", "Neu"}}), "umzug")["ok"], true);
    auto datei = lesen(konfig_datei());
    // A reachable chosen folder cannot be given up. The choice file stays byte-for-byte the same.
    EXPECT_EQ(rufen("ordner_aufgeben", {{"bestaetigt", "aufgeben"}}).dump(),
              R"({"ok":false,"fehler":"Der gewählte Ordner ist erreichbar — aufgeben geht nur, wenn er fehlt. )"
              R"(Zum Wechseln „Ordner wählen …“."})");
    EXPECT_EQ(lesen(konfig_datei()), datei);
}

TEST_F(Wechsel, GiveUpAMissingFolderReturnsToTheDefault) {
    fs::path weg = heim.pfad() / "USB/Lorvo";
    // The choice file names a folder that does not exist.
    schreiben(konfig_datei(), R"({"v":1,"wurzel":")" + weg.string() + R"(","vermerke":[],"verlassen":[]})");
    starten();
    // Starting with such a choice does not create the default folder.
    EXPECT_FALSE(fs::exists(doku / "Lorvo"));
    auto a = rufen("ordner_aufgeben", {{"bestaetigt", "aufgeben"}});
    ASSERT_EQ(a["ok"], true) << a.dump();
    json v = a["vermerk"];
    std::string vermerk = R"({"nr":)" + v["nr"].dump() + R"(,"art":"aufgeben","von":")" + weg.string() +
                          R"(","nach":")" + konto.string() + R"(","am":)" + v["am"].dump() +
                          R"(,"kopiert":0,"gleich":0,"bytes":0,"umbenannt":[]})";
    // The note appears twice, under "aufgabe" and at the top. "vorhanden" is false and "inhalt" 0
    // because the folder is gone.
    EXPECT_EQ(a.dump(), R"({"ok":true,"aufgabe":{"pfad":")" + konto.string() + R"(","verlassen":")" + weg.string() +
                            R"(","vorhanden":false,"inhalt":0,"vermerk":)" + vermerk + R"(},"vermerk":)" + vermerk +
                            R"(,"pfad":")" + konto.string() + R"("})");
    auto datei = json::parse(lesen(konfig_datei()));
    // The root becomes null, meaning the default, and the given-up path is listed under
    // "verlassen".
    EXPECT_EQ(datei["wurzel"], nullptr);
    EXPECT_EQ(datei["vermerke"].dump(), "[" + vermerk + "]");
    ASSERT_EQ(datei["verlassen"].size(), 1u);
    EXPECT_EQ(datei["verlassen"][0]["pfad"], weg.string());
    // The default folder is created with an "aktiv" marker that names the given-up folder in "von"
    // and has no "angelegt".
    EXPECT_EQ(marke(konto), json({{"v", 1}, {"status", "aktiv"}, {"von", weg.string()}}));
    EXPECT_FALSE(fs::exists(weg));
    EXPECT_EQ(rufen("ordner_wurzel")["pfad"], konto.string());
}

// The watcher that lost its folder still stands for the page's wish to watch:
// the give-up starts one on the default folder.
TEST_F(Wechsel, GiveUpAfterTheChosenFolderVanishedWatchesTheDefault) {
    fs::path gewaehlt = heim.pfad() / "USB/Lorvo";
    schreiben(gewaehlt / ".lorvo-ordner.json", R"({"v":1,"status":"aktiv"})");
    schreiben(konfig_datei(), R"({"v":1,"wurzel":")" + gewaehlt.string() + R"(","vermerke":[],"verlassen":[]})");
    starten();
    ASSERT_EQ(rufen("ordner_beobachten")["neu"], true);
    fs::remove_all(gewaehlt);
    // Waiting for the watcher's report makes sure it has noticed the loss before the give-up runs.
    ASSERT_TRUE(app->warte_auf_ereignis("lorvo-ordner", 5s));
    ASSERT_EQ(rufen("ordner_aufgeben", {{"bestaetigt", "aufgeben"}})["ok"], true);
    // "neu" false: the give-up already started a watcher on the default folder.
    EXPECT_EQ(rufen("ordner_beobachten")["neu"], false);
}

// A default folder whose path is no UTF-8 text: the watcher must still find it
// after a give-up, by the bytes of its path and not by their text form.
TEST_F(Wechsel, GiveUpWatchesADefaultFolderWhosePathIsNoText) {
    // "\xff" is never valid UTF-8. canonical resolves the home so the path matches the one the app
    // derives.
    fs::path kurs = fs::canonical(heim.pfad()) / "Kurs\xff";
    // The user-dirs file moves the documents folder to that name, so the default folder lies below
    // it.
    schreiben(heim.pfad() / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Kurs\xff\"\n");
    fs::path vorgabe = kurs / "Lorvo";
    fs::path gewaehlt = heim.pfad() / "USB/Lorvo";
    schreiben(gewaehlt / ".lorvo-ordner.json", R"({"v":1,"status":"aktiv"})");
    schreiben(konfig_datei(), R"({"v":1,"wurzel":")" + gewaehlt.string() + R"(","vermerke":[],"verlassen":[]})");
    starten();
    ASSERT_EQ(rufen("ordner_beobachten")["neu"], true);
    // Without its marker the directory counts as missing, so the give-up is allowed. The directory
    // stays and can still be written into later.
    fs::remove(gewaehlt / ".lorvo-ordner.json");  // no longer the chosen folder: it is missing

    // stderr is captured to prove the give-up prints nothing while handling the non-text path.
    testing::internal::CaptureStderr();
    auto a = rufen("ordner_aufgeben", {{"bestaetigt", "aufgeben"}});
    std::string fehler = testing::internal::GetCapturedStderr();
    ASSERT_EQ(a["ok"], true) << a.dump();
    // The answer carries the path in the text form made by gemeinsam::pfad_text.
    EXPECT_EQ(a["pfad"], gemeinsam::pfad_text(vorgabe));
    EXPECT_EQ(fehler, "");

    std::this_thread::sleep_for(1500ms);  // a report of the give-up's own marker may still come
    auto vorher = app->ereignisse().size();
    // A write in the old folder must produce no report. Only the one in the default folder below
    // may.
    schreiben(gewaehlt / "alt.md", "old folder");
    schreiben(vorgabe / "neu.md", "default folder");
    auto berichte = berichte_nach(vorher);
    ASSERT_EQ(berichte.size(), 1u);
    EXPECT_EQ(berichte[0].dump(), R"({"n":1,"pfade":["neu.md"]})");
    EXPECT_EQ(rufen("ordner_beobachten")["neu"], false);
}

}  // namespace
