// The list commands through the real command handler, with the test shell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "gemeinsam/text.h"
#include "lib/start.h"
#include "ordner/beobachter.h"
#include "ablage/eintrag.h"
#include "ablage/liste.h"
#include "ablage/sperre.h"
#include "ablage/wahl.h"
#include "support/griff.h"
#include "support/ordner_fixture.h"
#include "support/testschale.h"
#include "support/ablage.h"
#include "support/warten.h"

namespace {

namespace fs = std::filesystem;
using aufruf::json;

using test::lesen;

// Writes a file, creating its parent directories first, since the stream alone would fail
// silently.
void schreiben(fs::path const& p, std::string const& inhalt) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << inhalt;
}

// Marks a folder as a listed one: status "liste" and the given id in its marker file.
void marke(fs::path const& ordner, std::string const& id) {
    schreiben(ordner / ".lorvo-ordner.json", R"({"v":1,"status":"liste","am":0,"id":")" + id + R"("})");
}

// Reads the id from a folder's marker; a marker without an id gives "", and a marker that is not
// JSON throws.
std::string marken_id(fs::path const& ordner) {
    auto j = json::parse(lesen(ordner / ".lorvo-ordner.json"));
    return j.value("id", "");
}

// Builds the {code, de, en} error object the handler answers with, for whole-object comparisons.
json fehler(char const* code, std::string de, std::string en) {
    return {{"code", code}, {"de", std::move(de)}, {"en", std::move(en)}};
}

// Fixture for the list commands on a fresh account, providing heim, app, konto, doku, starten and
// rufen.
struct Ordnerliste : test::FrischesKonto {
    // A list file written before the set-up reads it.
    void liste_vorab(json ordner, std::string aktiv = "konto") {
        json l = {{"v", 1}, {"aktiv", aktiv}, {"ordner", std::move(ordner)}};
        schreiben(heim.konfig() / "ordnerliste.json", l.dump());
    }
    // Queues one dialog answer (the chosen path, no error) and calls ordner_hinzufuegen; the name
    // key is sent only when a name is given.
    json hinzufuegen(std::string weg, fs::path wahl, std::optional<std::string> name = {}) {
        app->dialog_antwort({wahl, {}});
        json a = {{"weg", weg}};
        if (name) a["name"] = *name;
        return rufen("ordner_hinzufuegen", a);
    }
    json liste_datei() { return json::parse(lesen(heim.konfig() / "ordnerliste.json")); }
    // Looks an entry up by id in the ordner_liste view, which also shows its current state; null
    // when the id is absent.
    json ansicht(std::string const& id) {
        json l = rufen("ordner_liste");
        for (auto const& e : l["ordner"])
            if (e["id"] == id) return e;
        return nullptr;
    }
};

// A list-file entry for a local folder with a fixed angelegt of 5 and the default name "Kurs".
json lokal(std::string id, fs::path const& pfad, std::string name = "Kurs") {
    return {{"id", id}, {"art", "lokal"}, {"name", name}, {"pfad", pfad.string()}, {"angelegt", 5}};
}

json konto_eintrag() { return {{"id", "konto"}, {"art", "konto"}, {"angelegt", 1}}; }

// A fresh start shows only the account entry, open, at epoch 1; its angelegt is copied from the
// answer itself, as the test cannot predict it.
TEST_F(Ordnerliste, FreshListShowsTheDefaultAccountFolder) {
    starten();
    auto j = rufen("ordner_liste");
    auto angelegt = j["ordner"][0]["angelegt"].dump();
    EXPECT_EQ(j.dump(), R"({"aktiv":"konto","epoche":1,"ordner":[{"id":"konto","art":"konto","name":"Lorvo","ort":")" +
                            konto.string() + R"(","erreichbar":true,"zustand":"da","wolke":null,"angelegt":)" +
                            angelegt + R"(,"zusatz":{}}]})");
    EXPECT_TRUE(fs::is_regular_file(konto / ".lorvo-ordner.json"));  // made ready on the way
    // A call with the raw text "x" as its arguments is refused.
    EXPECT_EQ(test::als_ablehnung(app->rufen_roh("ordner_liste", "x")).empty(), false);
}

// Without HOME the account entry is still listed under its default name, with an empty ort and
// state nicht_gefunden.
TEST_F(Ordnerliste, WithoutAnyAccountFolderTheEntryIsCalledLorvo) {
    unsetenv("HOME");  // Heim restores it
    starten();
    auto e = rufen("ordner_liste")["ordner"][0];
    // Dropped because its value is not fixed.
    e.erase("angelegt");
    EXPECT_EQ(e.dump(), R"({"id":"konto","art":"konto","name":"Lorvo","ort":"","erreichbar":false,)"
                        R"("zustand":"nicht_gefunden","wolke":null,"zusatz":{}})");
}

// Adding a new folder opens one dialog at doku, trims the name and turns its run of spaces and
// tabs into one space, so "  Analysis\tII " becomes "Analysis II".
TEST_F(Ordnerliste, AddNewFolderInThePickedPlace) {
    starten();
    auto j = hinzufuegen("neu", doku, "  Analysis\tII ");
    auto d = app->dialoge();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].text, "Ort für den neuen Lorvo-Ordner wählen");
    EXPECT_EQ(d[0].start, doku);

    std::string id = j["eintrag"]["id"];
    EXPECT_TRUE(ablage::ist_kennung(id));
    auto angelegt = j["eintrag"]["angelegt"].dump();
    fs::path neu = doku / "Analysis II";
    // An empty new folder's survey has every count zero and every flag false.
    EXPECT_EQ(j.dump(), R"({"abgebrochen":false,"eintrag":{"id":")" + id +
                            R"(","art":"lokal","name":"Analysis II","ort":")" + neu.string() +
                            R"(","erreichbar":true,"zustand":"da","wolke":null,"angelegt":)" + angelegt +
                            R"(,"zusatz":{}},"befund":{"dateien":0,"ordner":0,"gekuerzt":false,"obsidian":false,)"
                            R"("lorvo":false,"wieder":false,"wolke":null,"ausgelagert":0,"ausgelagert_bytes":0}})");
    // The new folder's marker carries status "liste" and the entry's id, but no angelegt key.
    auto m = json::parse(lesen(neu / ".lorvo-ordner.json"));
    EXPECT_EQ(m["status"], "liste");
    EXPECT_EQ(m["id"], id);
    EXPECT_FALSE(m.contains("angelegt"));
    // The saved list holds the account entry first and the new one second.
    auto datei = liste_datei();
    ASSERT_EQ(datei["ordner"].size(), 2u);
    EXPECT_EQ(datei["ordner"][1]["pfad"], neu.string());

    // The same name again: the next free one.
    auto zwei = hinzufuegen("neu", doku, "Analysis II");
    EXPECT_EQ(zwei["eintrag"]["name"], "Analysis II (2)");
    EXPECT_TRUE(fs::is_directory(doku / "Analysis II (2)"));
    EXPECT_NE(zwei["eintrag"]["id"], id);
}

// An existing folder is surveyed: five files are written, three are counted as files and two
// folders (sub and the dot folder); the readable marker without an id sets lorvo.
TEST_F(Ordnerliste, AddExistingFolderWithItsSurvey) {
    fs::path o = doku / "Physik";
    schreiben(o / "a.pdf", "x");
    schreiben(o / "sub/b.md", "x");
    schreiben(o / ".obsidian/app.json", "{}");
    schreiben(o / "desktop.ini", "x");
    schreiben(o / ".lorvo-ordner.json", "{}");  // readable, without an id
    starten();
    // The name passed along is ignored: an existing folder keeps its own name, "Physik".
    auto j = hinzufuegen("vorhanden", o, "übergangen");
    EXPECT_EQ(app->dialoge().at(0).text, "Vorhandenen Ordner als Lorvo-Ordner öffnen");
    EXPECT_EQ(j["eintrag"]["name"], "Physik");
    EXPECT_EQ(j["befund"].dump(), R"({"dateien":3,"ordner":2,"gekuerzt":false,"obsidian":true,"lorvo":true,)"
                                  R"("wieder":false,"wolke":null,"ausgelagert":0,"ausgelagert_bytes":0})");
    // The marker is rewritten with the new entry's id.
    EXPECT_EQ(marken_id(o), j["eintrag"]["id"]);
}

// What an add does depends on the chosen folder's marker and on whether the entry with that id
// still finds its folder.
TEST_F(Ordnerliste, AddDecidesByTheFoldersMarker) {
    starten();
    fs::path a = doku / "A";
    fs::create_directories(a / "inhalt");
    std::string id_a = hinzufuegen("vorhanden", a)["eintrag"]["id"];

    // A copy of a listed folder whose original is still in place: a new entry and id.
    fs::path b = doku / "B";
    // The copy carries the original's marker, id_a included.
    fs::copy(a, b, fs::copy_options::recursive);
    // As the original still sits in its place, the copy gets a new entry and id, and only the
    // copy's marker is rewritten.
    auto kopie = hinzufuegen("vorhanden", b);
    std::string id_b = kopie["eintrag"]["id"];
    EXPECT_NE(id_b, id_a);
    EXPECT_EQ(kopie["befund"]["wieder"], false);
    EXPECT_EQ(marken_id(b), id_b);
    EXPECT_EQ(marken_id(a), id_a);

    // Taken out and added again: the marker's id comes back.
    EXPECT_EQ(rufen("ordner_aus_liste", {{"id", id_b}}).dump(), R"({"ok":true})");
    // After being taken out of the list, adding the folder again restores the marker's id and sets
    // wieder.
    auto zurueck = hinzufuegen("vorhanden", b);
    EXPECT_EQ(zurueck["eintrag"]["id"], id_b);
    EXPECT_EQ(zurueck["befund"]["wieder"], true);

    // The listed folder moved where the entry does not look: re-admitted, nothing added.
    rufen("ordner_umbenennen", {{"id", id_a}, {"name", "Eigener Name"}});
    fs::path woanders = heim.pfad() / "woanders";
    fs::create_directories(woanders);
    fs::rename(a, woanders / "A");
    // Moved out of reach of the entry's search, the folder shows as nicht_gefunden.
    EXPECT_EQ(ansicht(id_a)["zustand"], "nicht_gefunden");
    // Adding it at its new place re-admits entry id_a with its name, state da and wieder set.
    auto wieder = hinzufuegen("vorhanden", woanders / "A");
    EXPECT_EQ(wieder["eintrag"]["id"], id_a);
    EXPECT_EQ(wieder["eintrag"]["name"], "Eigener Name");
    EXPECT_EQ(wieder["eintrag"]["zustand"], "da");
    EXPECT_EQ(wieder["befund"]["wieder"], true);
    auto datei = liste_datei()["ordner"];
    ASSERT_EQ(datei.size(), 3u);
    EXPECT_EQ(datei[1]["id"], id_a);  // kept its place
    // The stored path is the canonical one.
    EXPECT_EQ(datei[1]["pfad"], fs::canonical(woanders / "A").string());
}

// 63 local entries plus the account entry fill the list to 64.
TEST_F(Ordnerliste, AddRefusalsAndTheFullList) {
    json ordner = json::array({konto_eintrag()});
    for (int i = 0; i < 63; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "o%010d", i);
        ordner.push_back(lokal(id, heim.pfad() / ("f" + std::to_string(i))));
    }
    liste_vorab(ordner);
    starten();
    EXPECT_EQ(rufen("ordner_liste")["ordner"].size(), 64u);

    // weg is matched exactly: "Neu" with a capital letter is refused with a text naming both
    // values.
    EXPECT_EQ(test::als_ablehnung(app->rufen("ordner_hinzufuegen", {{"weg", "Neu"}})), "weg: „neu“ oder „vorhanden“");
    EXPECT_FALSE(test::als_ablehnung(app->rufen("ordner_hinzufuegen", {{"weg", 1}})).empty());
    auto name_fehler = fehler("name", "Dieser Name geht nicht als Ordnername — nimm einen anderen (1–80 Zeichen).",
                              "This name cannot be used for a folder — choose another one (1–80 characters).");
    // Null, empty and blank names are answered with the name error instead of being refused, and
    // the name is checked before any dialog opens, as the empty dialog record shows.
    for (json name : {json(nullptr), json(""), json(" \t ")}) {
        json a = {{"weg", "neu"}, {"name", name}};
        EXPECT_EQ(rufen("ordner_hinzufuegen", a), json({{"abgebrochen", false}, {"abgelehnt", name_fehler}}));
    }
    EXPECT_TRUE(app->dialoge().empty());

    fs::path o = doku / "Neu";
    fs::create_directories(o);
    // At 64 entries the add is answered with "voll", before the chosen folder gets a marker.
    EXPECT_EQ(hinzufuegen("vorhanden", o).dump(),
              R"({"abgebrochen":false,"abgelehnt":{"code":"voll","de":"Die Liste ist voll — nimm einen Ordner )"
              R"(heraus, bevor du einen hinzufügst.","en":"The list is full — remove a folder before adding one."}})");
    EXPECT_FALSE(fs::exists(o / ".lorvo-ordner.json"));
    // With no dialog answer queued the dialog counts as cancelled.
    EXPECT_EQ(rufen("ordner_hinzufuegen", {{"weg", "vorhanden"}}).dump(), R"({"abgebrochen":true})");
    // A dialog that fails passes its error text on as the refusal.
    app->dialog_antwort({{}, std::string("kein Dialog")});
    EXPECT_EQ(test::als_ablehnung(app->rufen("ordner_hinzufuegen", {{"weg", "vorhanden"}})), "kein Dialog");
    // Only the three adds that reached their dialog are recorded.
    EXPECT_EQ(app->dialoge().size(), 3u);
}

// Two adds at once, on real threads through the command handler.
TEST_F(Ordnerliste, AddsAtTheSameTime) {
    json ordner = json::array({konto_eintrag()});
    for (int i = 0; i < 61; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "o%010d", i);
        ordner.push_back(lokal(id, heim.pfad() / ("f" + std::to_string(i))));
    }
    liste_vorab(ordner);
    starten();
    // Some content, so that both are surveyed while the other runs.
    auto fuellen = [](fs::path const& p) {
        for (int i = 0; i < 300; ++i) schreiben(p / ("d" + std::to_string(i)), "x");
    };
    // Queues both dialog answers, then runs both adds at once; which thread takes which answer is
    // not fixed, so the checks accept either order.
    auto zugleich = [&](fs::path const& a, fs::path const& b) {
        app->dialog_antwort({a, {}});
        app->dialog_antwort({b, {}});
        auto eins = std::async(std::launch::async, [&] { return rufen("ordner_hinzufuegen", {{"weg", "vorhanden"}}); });
        auto zwei = std::async(std::launch::async, [&] { return rufen("ordner_hinzufuegen", {{"weg", "vorhanden"}}); });
        return std::vector<json>{eins.get(), zwei.get()};
    };
    auto gelungen = [](std::vector<json> const& antworten) {
        return std::count_if(antworten.begin(), antworten.end(), [](json const& a) { return a.contains("eintrag"); });
    };

    // The same unmarked folder twice: one entry, and the marker carries its id.
    fs::path g = doku / "Gleich";
    fuellen(g);
    // Both threads pick the same folder: exactly one gets an entry, and the other is refused with
    // "liste", as the folder is listed by then.
    auto antworten = zugleich(g, g);
    EXPECT_EQ(gelungen(antworten), 1) << antworten[0].dump() << antworten[1].dump();
    for (auto const& a : antworten)
        if (!a.contains("eintrag")) {
            EXPECT_EQ(a["abgelehnt"]["code"], "liste") << a.dump();
        }
    auto datei = liste_datei()["ordner"];
    // One new entry, last at index 62, and the marker holds its id.
    ASSERT_EQ(datei.size(), 63u);
    EXPECT_EQ(datei[62]["pfad"], g.string());
    EXPECT_EQ(marken_id(g), datei[62]["id"]);
    EXPECT_EQ(ansicht(datei[62]["id"])["zustand"], "da");

    // At 63 of 64: exactly one of two gets the last place.
    fs::path a = doku / "A", b = doku / "B";
    fuellen(a);
    fuellen(b);
    antworten = zugleich(a, b);
    EXPECT_EQ(gelungen(antworten), 1) << antworten[0].dump() << antworten[1].dump();
    for (auto const& x : antworten)
        if (!x.contains("eintrag")) {
            EXPECT_EQ(x.dump(), R"({"abgebrochen":false,"abgelehnt":{"code":"voll","de":"Die Liste ist voll — )"
                                R"(nimm einen Ordner heraus, bevor du einen hinzufügst.","en":"The list is full — )"
                                R"(remove a folder before adding one."}})");
        }
    EXPECT_EQ(liste_datei()["ordner"].size(), 64u);
    EXPECT_EQ(rufen("ordner_liste")["ordner"].size(), 64u);
}

// A chosen folder equal to or inside a listed folder is refused with "liste", one equal to or
// inside the account folder with "konto"; doku holds both and gets "liste".
TEST_F(Ordnerliste, AddKeepsListAndAccountFoldersApart) {
    fs::path a = doku / "A";
    starten();
    fs::create_directories(a / "innen");
    ASSERT_TRUE(hinzufuegen("vorhanden", a).contains("eintrag"));
    struct Fall {
        fs::path wahl;
        char const* code;
    } faelle[] = {
        {a, "liste"}, {a / "innen", "liste"}, {konto, "konto"}, {konto / "x", "konto"},
        {doku, "liste"},  // holds both: the list folders come first
    };
    // Made before the loop, so that the konto / "x" case picks a folder that exists.
    fs::create_directories(konto / "x");
    for (auto const& f : faelle) {
        EXPECT_EQ(hinzufuegen("vorhanden", f.wahl)["abgelehnt"]["code"], f.code) << f.wahl;
        // A new folder inside a list folder or the account folder is refused as well.
        if (f.wahl != doku) {
            EXPECT_EQ(hinzufuegen("neu", f.wahl, "Neu")["abgelehnt"]["code"], f.code) << f.wahl;
        }
    }
    EXPECT_FALSE(fs::exists(a / "Neu"));
}

// Opening the entry already open succeeds without reload, keeps epoch 1 and keeps the watcher;
// opening another entry reloads, raises the epoch, stops the watcher and saves the new aktiv.
TEST_F(Ordnerliste, OpenSwitchesRaisesTheEpochAndStopsTheWatcher) {
    starten();
    fs::path a = doku / "A";
    fs::create_directories(a);
    std::string id = hinzufuegen("vorhanden", a)["eintrag"]["id"];
    ASSERT_TRUE(ordner::beobachter_starten(*app, konto));
    auto beobachter = app->zustand<ordner::Beobachter>();

    EXPECT_EQ(rufen("ordner_oeffnen", {{"id", "konto"}}).dump(),
              R"({"ok":true,"neuLaden":false,"aktiv":"konto","epoche":1})");
    EXPECT_NE(beobachter->waechter, nullptr);

    EXPECT_EQ(rufen("ordner_oeffnen", {{"id", id}}).dump(),
              R"({"ok":true,"neuLaden":true,"aktiv":")" + id + R"(","epoche":2})");
    EXPECT_EQ(beobachter->waechter, nullptr);
    EXPECT_EQ(liste_datei()["aktiv"], id);
    // The open entry cannot be taken out of the list.
    EXPECT_EQ(rufen("ordner_aus_liste", {{"id", id}})["fehler"]["code"], "offen");

    EXPECT_EQ(rufen("ordner_oeffnen", {{"id", "konto"}}).dump(),
              R"({"ok":true,"neuLaden":true,"aktiv":"konto","epoche":3})");
    auto l = rufen("ordner_liste");
    EXPECT_EQ(l["epoche"], 3);
    EXPECT_EQ(l["aktiv"], "konto");
    EXPECT_TRUE(test::ablage_von(*app).liste().gewechselt());
}

// Each of four refusals leaves the list file byte-identical, epoch 1 and no switch recorded: an
// unknown id, a missing folder, an id whose marker sits in two folders, and an entry whose path
// doku now holds the account folder.
TEST_F(Ordnerliste, OpenRefusals) {
    fs::path weg = doku / "Weg", doppelt = doku / "Doppelt", um_konto = doku;
    marke(doku / "Kopie1", "o0000000002");
    marke(doku / "Kopie2", "o0000000002");
    marke(doku, "o0000000003");
    // Created so that doku really contains the account folder for the ist_konto case.
    fs::create_directories(konto);
    liste_vorab({konto_eintrag(), lokal("o0000000001", weg), lokal("o0000000002", doppelt),
                 lokal("o0000000003", um_konto)});
    starten();
    auto vorher = lesen(heim.konfig() / "ordnerliste.json");
    struct Fall {
        char const* id;
        json fehler;
    } faelle[] = {
        {"o000000000x", fehler("unbekannt", "Diesen Lorvo-Ordner gibt es in der Liste nicht.",
                               "This Lorvo folder is not in the list.")},
        {"o0000000001",
         fehler("nicht_gefunden",
                "Diesen Lorvo-Ordner findet Lorvo nicht mehr (verschoben, umbenannt oder gelöscht) — Lorvo liest und "
                "legt dort nichts an.",
                "Lorvo cannot find this Lorvo folder any more (moved, renamed or deleted) — Lorvo neither reads nor "
                "creates anything there.")},
        {"o0000000002", fehler("mehrdeutig",
                               "Diesen Lorvo-Ordner gibt es zweimal (eine Kopie?) — zeig Lorvo mit „Suchen …“, "
                               "welcher es ist.",
                               "This Lorvo folder exists twice (a copy?) — use “Find …” to show Lorvo which one it is.")},
        {"o0000000003", fehler("ist_konto", "Dieser Ordner ist inzwischen der Ordner deines Kontos — öffne „konto“.",
                               "This folder has meanwhile become your account's folder — open the account folder.")},
    };
    for (auto const& f : faelle) {
        json erwartet = {{"ok", false}, {"neuLaden", false}, {"aktiv", "konto"}, {"epoche", 1}, {"fehler", f.fehler}};
        EXPECT_EQ(rufen("ordner_oeffnen", {{"id", f.id}}), erwartet) << f.id;
    }
    EXPECT_EQ(lesen(heim.konfig() / "ordnerliste.json"), vorher);
    EXPECT_FALSE(test::ablage_von(*app).liste().gewechselt());
    // A call without an id is refused.
    EXPECT_FALSE(test::als_ablehnung(app->rufen("ordner_oeffnen", json::object())).empty());
}

// Opening an entry whose folder moved finds it by its marker beside the old place, and the new
// path is saved in the same write as the new aktiv.
TEST_F(Ordnerliste, OpenFindsAMovedFolderAndSavesItWithTheSwitch) {
    fs::path alt = doku / "Alt";
    marke(doku / "Neu", "o0000000001");
    liste_vorab({konto_eintrag(), lokal("o0000000001", alt)});
    starten();
    EXPECT_EQ(rufen("ordner_oeffnen", {{"id", "o0000000001"}})["ok"], true);
    auto datei = liste_datei();
    EXPECT_EQ(datei["aktiv"], "o0000000001");
    EXPECT_EQ(datei["ordner"][1]["pfad"], (doku / "Neu").string());
}

// Every command that has to save answers "speichern", and nothing changes: not the open entry, the
// epoch, the watcher, the held list, or the config directory, where no temporary file is left.
TEST_F(Ordnerliste, SaveFailureLeavesEverythingAsItWas) {
    starten();
    fs::path a = doku / "A";
    fs::create_directories(a);
    std::string id = hinzufuegen("vorhanden", a)["eintrag"]["id"];
    ASSERT_TRUE(ordner::beobachter_starten(*app, konto));

    // A folder where the list file belongs: every save fails at the rename.
    fs::path datei = heim.konfig() / "ordnerliste.json";
    std::string vorher = lesen(datei);
    fs::remove(datei);
    schreiben(datei / "block", "x");

    // A failed save on opening leaves konto open at epoch 1 with the watcher still running.
    auto j = rufen("ordner_oeffnen", {{"id", id}});
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["aktiv"], "konto");
    EXPECT_EQ(j["epoche"], 1);
    EXPECT_EQ(j["fehler"]["code"], "speichern");
    EXPECT_TRUE(std::string(j["fehler"]["de"]).starts_with("Die Liste ließ sich nicht speichern: "));
    EXPECT_NE(app->zustand<ordner::Beobachter>()->waechter, nullptr);
    EXPECT_FALSE(test::ablage_von(*app).liste().gewechselt());

    EXPECT_EQ(rufen("ordner_umbenennen", {{"id", id}, {"name", "Neu"}})["fehler"]["code"], "speichern");
    EXPECT_EQ(rufen("ordner_merken", {{"id", id}, {"zusatz", {{"a", 1}}}})["fehler"]["code"], "speichern");
    EXPECT_EQ(rufen("ordner_aus_liste", {{"id", id}})["fehler"]["code"], "speichern");
    fs::path b = doku / "B";
    fs::create_directories(b);
    EXPECT_EQ(hinzufuegen("vorhanden", b)["abgelehnt"]["code"], "speichern");
    // The held list still shows the entry's old name and an empty zusatz after the failed rename
    // and remember.
    auto l = rufen("ordner_liste");
    EXPECT_EQ(l["aktiv"], "konto");
    ASSERT_EQ(l["ordner"].size(), 2u);
    EXPECT_EQ(l["ordner"][1]["name"], "A");
    EXPECT_EQ(l["ordner"][1]["zusatz"], json::object());
    for (auto const& e : fs::directory_iterator(heim.konfig()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".lorvo-tmp-")) << e.path();
    // Puts the list file back as it was.
    fs::remove_all(datei);
    schreiben(datei, vorher);
}

// Looking at the list finds a folder renamed beside its old place by its marker, shows the new
// path and saves it.
TEST_F(Ordnerliste, ListSavesAFolderFoundAgain) {
    marke(doku / "Umbenannt", "o0000000001");
    liste_vorab({konto_eintrag(), lokal("o0000000001", doku / "Alt")});
    starten();
    auto v = ansicht("o0000000001");
    EXPECT_EQ(v["zustand"], "da");
    EXPECT_EQ(v["ort"], (doku / "Umbenannt").string());
    EXPECT_EQ(liste_datei()["ordner"][1]["pfad"], (doku / "Umbenannt").string());
}

// The list keeps paths as text: a folder whose path is none is refused, and an
// entry stored lossily is neither "found again" nor rewritten at every look.
TEST_F(Ordnerliste, PathsThatAreNoText) {
    fs::path const verlustig = doku / "Kurs\xEF\xBF\xBD", echt = doku / "Kurs\xff";
    marke(echt, "o0000000001");
    liste_vorab({konto_eintrag(), lokal("o0000000001", verlustig)});
    starten();
    // The list file's inode and modification time in nanoseconds; a rewrite by rename or in place
    // changes the pair.
    auto stand = [&] {
        struct stat st {};
        ::stat((heim.konfig() / "ordnerliste.json").c_str(), &st);
        return std::pair{st.st_ino, st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec};
    };
    auto vorher = stand();
    auto v = ansicht("o0000000001");
    // The entry is not taken to be the folder at echt, although that folder's marker carries its
    // id.
    EXPECT_EQ(v["erreichbar"], false);
    EXPECT_EQ(v["zustand"], "nicht_gefunden");
    EXPECT_EQ(rufen("ordner_oeffnen", {{"id", "o0000000001"}})["fehler"]["code"], "nicht_gefunden");
    // The open account folder stays reachable.
    EXPECT_EQ(rufen("ordner_wurzel")["erreichbar"], true);
    EXPECT_EQ(stand(), vorher);

    // The expected refusal: the path as text produced by pfad_text, in both languages.
    auto kein_text = [](fs::path const& p) {
        return fehler("kein_ordner", "Der Ordnerpfad ist kein gültiger Text: " + gemeinsam::pfad_text(p),
                      "The folder path is not valid text: " + gemeinsam::pfad_text(p));
    };
    fs::path ort = doku / "Ort\xfe";
    fs::create_directories(ort);
    EXPECT_EQ(hinzufuegen("vorhanden", ort)["abgelehnt"], kein_text(ort));
    EXPECT_EQ(hinzufuegen("neu", ort, "Neu")["abgelehnt"], kein_text(ort));
    EXPECT_FALSE(fs::exists(ort / "Neu"));
    app->dialog_antwort({ort, {}});
    // ordner_waehlen with a dialog refuses such a path the same way.
    EXPECT_EQ(rufen("ordner_waehlen", {{"dialog", true}})["abgelehnt"], kein_text(ort));
    app->dialog_antwort({echt, {}});
    // Searching an entry at echt is refused by path, before its marker is considered.
    EXPECT_EQ(rufen("ordner_suchen", {{"id", "o0000000001"}})["abgelehnt"], kein_text(echt));
    EXPECT_EQ(liste_datei()["ordner"].size(), 2u);
    EXPECT_EQ(stand(), vorher);
}

// A listed folder inside the account folder shows as ist_konto and unreachable, although its
// marker is in place.
TEST_F(Ordnerliste, ViewOfAFolderInsideTheAccountFolder) {
    marke(konto / "Innen", "o0000000001");
    liste_vorab({konto_eintrag(), lokal("o0000000001", konto / "Innen")});
    starten();
    auto v = ansicht("o0000000001");
    v.erase("angelegt");
    EXPECT_EQ(v.dump(), R"({"id":"o0000000001","art":"lokal","name":"Kurs","ort":")" + (konto / "Innen").string() +
                            R"(","erreichbar":false,"zustand":"ist_konto","wolke":null,"zusatz":{}})");
}

// Renaming trims and collapses whitespace, counts characters rather than bytes (80 two-byte
// characters pass, 81 do not), checks the name before the id, and also works on the account entry.
TEST_F(Ordnerliste, RenameRemoveRemember) {
    starten();
    fs::path a = doku / "A";
    fs::create_directories(a);
    std::string id = hinzufuegen("vorhanden", a)["eintrag"]["id"];
    auto name_fehler = R"({"ok":false,"fehler":{"code":"name","de":"Der Name braucht 1 bis 80 Zeichen.",)"
                       R"("en":"The name needs 1 to 80 characters."}})";
    std::string ae80;
    for (int i = 0; i < 80; ++i) ae80 += "ä";

    struct Fall {
        std::string id, name;
        std::string antwort;
        std::optional<std::string> gespeichert;
    } faelle[] = {
        {id, "  Lineare\t\tAlgebra ", R"({"ok":true})", "Lineare Algebra"},
        {id, ae80, R"({"ok":true})", ae80},
        {id, ae80 + "ä", name_fehler, {}},
        {"o000000000x", "", name_fehler, {}},  // the name is checked before the entry
        {"o000000000x", "Gut",
         R"({"ok":false,"fehler":{"code":"unbekannt","de":"Diesen Lorvo-Ordner gibt es in der Liste nicht.",)"
         R"("en":"This Lorvo folder is not in the list."}})",
         {}},
        {"konto", "Mein Konto", R"({"ok":true})", {}},
    };
    // Only the cases with a saved name are checked right away; the account entry's new name is
    // checked after the loop.
    for (auto const& f : faelle) {
        EXPECT_EQ(rufen("ordner_umbenennen", {{"id", f.id}, {"name", f.name}}).dump(), f.antwort) << f.name;
        if (f.gespeichert) {
            EXPECT_EQ(ansicht(id)["name"], *f.gespeichert);
        }
    }
    EXPECT_EQ(ansicht("konto")["name"], "Mein Konto");
    EXPECT_EQ(ansicht(id)["name"], ae80);
    EXPECT_TRUE(fs::is_directory(a));  // only the display name changed

    // Remembering replaces the object; anything but an object is answered, not rejected.
    auto zusatz_fehler = R"({"ok":false,"fehler":{"code":"zusatz","de":"zusatz muss ein Objekt sein.",)"
                         R"("en":"zusatz must be an object."}})";
    // Each non-object is answered with the zusatz error even for an unknown id, so zusatz is
    // checked before the id.
    for (json z : {json::array({1}), json("text"), json(nullptr), json(3)})
        EXPECT_EQ(rufen("ordner_merken", {{"id", "o000000000x"}, {"zusatz", z}}).dump(), zusatz_fehler) << z;
    // A call without zusatz is refused rather than answered.
    EXPECT_FALSE(test::als_ablehnung(app->rufen("ordner_merken", {{"id", id}})).empty());
    EXPECT_EQ(rufen("ordner_merken", {{"id", id}, {"zusatz", {{"b", 1}, {"a", {{"y", 2}, {"x", 1}}}}}})["ok"], true);
    // The object comes back with its keys in sorted order at every level.
    EXPECT_EQ(ansicht(id)["zusatz"].dump(), R"({"a":{"x":1,"y":2},"b":1})");
    EXPECT_EQ(rufen("ordner_merken", {{"id", id}, {"zusatz", {{"c", true}}}})["ok"], true);
    EXPECT_EQ(ansicht(id)["zusatz"].dump(), R"({"c":true})");
    // {"k":"…"} is 8 bytes around the text.
    EXPECT_EQ(rufen("ordner_merken", {{"id", id}, {"zusatz", {{"k", std::string(4088, 'x')}}}})["ok"], true);
    EXPECT_EQ(rufen("ordner_merken", {{"id", id}, {"zusatz", {{"k", std::string(4089, 'x')}}}}).dump(),
              R"({"ok":false,"fehler":{"code":"zusatz","de":"zusatz ist zu groß (höchstens 4 KB).",)"
              R"("en":"zusatz is too large (at most 4 KB)."}})");
    // An empty object removes the zusatz key from the saved entry.
    EXPECT_EQ(rufen("ordner_merken", {{"id", id}, {"zusatz", json::object()}})["ok"], true);
    EXPECT_FALSE(liste_datei()["ordner"][1].contains("zusatz"));

    EXPECT_EQ(rufen("ordner_aus_liste", {{"id", "konto"}}).dump(),  // the open entry, too
              R"({"ok":false,"fehler":{"code":"konto","de":"Der Ordner deines Kontos bleibt in der Liste.",)"
              R"("en":"Your account's folder stays in the list."}})");
    EXPECT_EQ(rufen("ordner_aus_liste", {{"id", id}}).dump(), R"({"ok":true})");
    EXPECT_EQ(rufen("ordner_liste")["ordner"].size(), 1u);
    EXPECT_EQ(marken_id(a), id);  // folder and marker stay
}

// Containers nested `tiefe` deep, the outermost an object.
json tief(std::size_t tiefe, bool felder = false) {
    std::string t;
    for (std::size_t i = 1; i < tiefe; ++i) t += felder ? "[" : R"({"a":)";
    t += "{}";
    for (std::size_t i = 1; i < tiefe; ++i) t += felder ? "]" : "}";
    return felder ? json{{"a", json::parse(t)}} : json::parse(t);
}

// What the host accepts it reads back at the next start: the list file's own
// three levels above `zusatz` leave it 124.
TEST_F(Ordnerliste, RememberedZusatzReadsBackAfterARestart) {
    starten();
    fs::path a = doku / "A";
    fs::create_directories(a);
    std::string id = hinzufuegen("vorhanden", a)["eintrag"]["id"];
    auto zu_tief = R"({"ok":false,"fehler":{"code":"zusatz","de":"zusatz ist zu tief verschachtelt )"
                   R"((höchstens 124 Ebenen).","en":"zusatz is nested too deeply (at most 124 levels)."}})";
    // 125, 130 and 126 levels are all answered with the depth error.
    for (json z : {tief(125), tief(130), tief(125, true)})
        EXPECT_EQ(rufen("ordner_merken", {{"id", id}, {"zusatz", z}}).dump(), zu_tief);
    // Too large comes first, however deep.
    EXPECT_EQ(rufen("ordner_merken", {{"id", id}, {"zusatz", tief(20000)}})["fehler"]["de"],
              "zusatz ist zu groß (höchstens 4 KB).");
    ASSERT_EQ(rufen("ordner_merken", {{"id", id}, {"zusatz", tief(124)}})["ok"], true);
    // A later save of the whole list has to write the 124-level zusatz as well.
    EXPECT_EQ(rufen("ordner_umbenennen", {{"id", id}, {"name", "Danach"}})["ok"], true);

    starten();  // the list is loaded again from its file
    EXPECT_EQ(ansicht(id)["zusatz"], tief(124));
    EXPECT_EQ(ansicht(id)["name"], "Danach");
    // No file with "kaputt" in its name appears in the config directory after the reload.
    for (auto const& d : fs::directory_iterator(heim.konfig()))
        EXPECT_EQ(d.path().filename().string().find("kaputt"), std::string::npos) << d.path();
}

// ordner_zeigen shows the open folder without an id, an entry's folder with one, and saves an
// entry found at a new place; an unknown or unreachable entry is refused.
TEST_F(Ordnerliste, ShowInTheFileManager) {
    fs::path a = doku / "A", alt = doku / "Alt";
    marke(a, "o0000000001");
    marke(doku / "Umbenannt", "o0000000002");
    liste_vorab({konto_eintrag(), lokal("o0000000001", a), lokal("o0000000002", alt, "Alt"),
                 lokal("o0000000003", doku / "Fort", "Fort")});
    starten();
    EXPECT_EQ(rufen("ordner_zeigen"), json(nullptr));
    EXPECT_EQ(rufen("ordner_zeigen", {{"id", "konto"}}), json(nullptr));
    EXPECT_EQ(rufen("ordner_zeigen", {{"id", "o0000000001"}}), json(nullptr));
    EXPECT_EQ(rufen("ordner_zeigen", {{"id", "o0000000002"}}), json(nullptr));
    // Shown in call order: the open account folder twice, A, and Alt's entry at Umbenannt, where
    // it was found.
    EXPECT_EQ(app->gezeigt(), (std::vector<fs::path>{konto, konto, a, doku / "Umbenannt"}));
    EXPECT_EQ(liste_datei()["ordner"][2]["pfad"], (doku / "Umbenannt").string());

    EXPECT_EQ(test::als_ablehnung(app->rufen("ordner_zeigen", {{"id", "o000000000x"}})),
              "Diesen Lorvo-Ordner gibt es in der Liste nicht");
    EXPECT_EQ(test::als_ablehnung(app->rufen("ordner_zeigen", {{"id", "o0000000003"}})),
              "Der Lorvo-Ordner „Fort“ ist nicht erreichbar: " + (doku / "Fort").string());

    // The open folder unreachable: its text, never the account folder instead.
    ASSERT_EQ(rufen("ordner_oeffnen", {{"id", "o0000000001"}})["ok"], true);
    fs::remove_all(a);
    EXPECT_EQ(test::als_ablehnung(app->rufen("ordner_zeigen")),
              "Der Lorvo-Ordner „Kurs“ ist nicht erreichbar: " + a.string());
}

// Whether the watcher reports this name (its event comes after a quiet moment).
bool gemeldet(test::Testschale& app, std::string const& name) {
    for (int i = 0; i < 400; ++i) {
        for (auto const& e : app.ereignisse())
            if (e.name == "lorvo-ordner" && e.nutzlast.contains("pfade"))
                for (auto const& p : e.nutzlast["pfade"])
                    if (p == name) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The open entry found or taken back at a new place is still the open folder:
// the epoch stays, and the page's file commands and its watcher follow it.
TEST_F(Ordnerliste, TheOpenEntryAtANewPlaceKeepsItsEpoch) {
    // Where the folder lies when it is shown: in place, moved away, or copied beside the original.
    enum class Ort { da, verschoben, kopiert };
    struct Fall {
        char const* name;
        bool offen;   // the entry is the open one
        Ort ort;      // the folder shown where it lies, moved, or a copy beside the original
        bool suchen;  // ordner_suchen, else ordner_hinzufuegen "vorhanden"
    } faelle[] = {
        {"search, open entry, where it lies", true, Ort::da, true},
        {"search, open entry, moved", true, Ort::verschoben, true},
        {"search, open entry, a copy", true, Ort::kopiert, true},
        {"search, other entry, moved", false, Ort::verschoben, true},
        {"add again, open entry, moved", true, Ort::verschoben, false},
        {"add again, other entry, moved", false, Ort::verschoben, false},
    };
    starten();
    int n = 0;
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        // A number per case, so that folders and written file names never collide between cases.
        std::string const nr = std::to_string(++n);
        fs::path a = doku / ("A" + nr);
        schreiben(a / "notiz.md", "n");
        std::string id = hinzufuegen("vorhanden", a)["eintrag"]["id"];
        ASSERT_FALSE(id.empty());
        if (f.offen) {
            ASSERT_EQ(rufen("ordner_oeffnen", {{"id", id}})["ok"], true);
            ASSERT_TRUE(
                ordner::beobachter_starten(*app, fs::canonical(a)));  // as the page watches its folder
        }
        std::uint64_t const epoche = rufen("ordner_liste")["epoche"];
        fs::path ort = a;
        if (f.ort != Ort::da) {
            // The new place keeps the folder name A under a parent unique to the case.
            ort = heim.pfad() / ("woanders" + nr) / "A";
            fs::create_directories(ort.parent_path());
        }
        if (f.ort == Ort::verschoben) fs::rename(a, ort);
        if (f.ort == Ort::kopiert) fs::copy(a, ort, fs::copy_options::recursive);  // the marker too

        json j;
        if (f.suchen) {
            app->dialog_antwort({ort, {}});
            j = rufen("ordner_suchen", {{"id", id}});
        } else {
            j = hinzufuegen("vorhanden", ort);
        }
        ASSERT_EQ(j["eintrag"]["id"], id) << j.dump();
        EXPECT_EQ(j["eintrag"]["ort"], fs::canonical(ort).string());
        // No neuLaden: finding or taking back a folder is not a switch.
        EXPECT_FALSE(j.contains("neuLaden")) << j.dump();
        EXPECT_EQ(rufen("ordner_liste")["epoche"], epoche);
        EXPECT_EQ(rufen("ordner_wurzel")["epoche"], epoche);

        // The page that holds the epoch writes on, into the folder where it is now.
        std::string const name = "neu" + nr + ".md";
        // Writes with the epoch read before the move; the write must still be accepted.
        auto r = app->rufen_roh("ordner_schreiben", "x",
                                {{"x-lorvo-pfad", name}, {"x-lorvo-epoche", std::to_string(epoche)}});
        EXPECT_EQ(test::ausgang(r), "ok");
        // The file lands at the entry's new place when it is open; otherwise the account folder
        // stays open and gets it.
        EXPECT_TRUE(fs::exists((f.offen ? ort : konto) / name));
        if (f.offen) {
            // With a copy, the original must not receive the write, as the copy is now the open
            // folder.
            EXPECT_EQ(f.ort != Ort::kopiert || !fs::exists(a / name), true) << "the original is open no more";
            EXPECT_TRUE(gemeldet(*app, name)) << "the watcher did not follow the folder";
            // Stops the watcher and opens the account entry again, so the next case starts with
            // the same open folder.
            ordner::beobachter_stoppen(*app);
            ASSERT_EQ(rufen("ordner_oeffnen", {{"id", "konto"}})["ok"], true);
        }
    }
}

// A change of the list that leaves the open folder where it is, or that only
// follows it, never raises the epoch: the page that holds it works on.
TEST_F(Ordnerliste, ListChangesBesideTheOpenFolderKeepTheEpoch) {
    fs::path a = doku / "A", b = doku / "B";
    marke(a, "o0000000001");
    marke(b, "o0000000002");
    schreiben(a / "notiz.md", "n");
    liste_vorab({konto_eintrag(), lokal("o0000000001", a), lokal("o0000000002", b, "B")}, "o0000000001");
    starten();
    std::uint64_t const epoche = rufen("ordner_liste")["epoche"];
    // Success means either "ok": true or an answer that carries an entry.
    auto ok = [](json const& j) { return j.value("ok", false) || j.contains("eintrag"); };
    struct Fall {
        char const* name;
        bool aendert;  // the list file changes
        std::function<bool()> tun;
    } faelle[] = {
        {"a new folder added", true, [&] { return ok(hinzufuegen("neu", doku, "Neu")); }},
        {"an existing folder added", true,
         [&] {
             fs::create_directories(doku / "C");
             return ok(hinzufuegen("vorhanden", doku / "C"));
         }},
        {"the open entry renamed", true,
         [&] {
             return ok(rufen("ordner_umbenennen", {{"id", "o0000000001"}, {"name", "Kurs neu"}}));
         }},
        {"another entry renamed", true,
         [&] {
             return ok(rufen("ordner_umbenennen", {{"id", "o0000000002"}, {"name", "B neu"}}));
         }},
        {"the open entry remembers", true,
         [&] {
             return ok(rufen("ordner_merken", {{"id", "o0000000001"}, {"zusatz", {{"farbe", "rot"}}}}));
         }},
        {"another entry found next to its old place", true,
         [&] {
             fs::rename(b, doku / "B2");
             // Looking at the list finds B2 beside its old place and saves the new path, so the
             // file changes.
             return rufen("ordner_liste")["ordner"][2]["zustand"] == "da";
         }},
        {"another entry found by a search", true,
         [&] {
             fs::create_directories(heim.pfad() / "fern");
             fs::rename(doku / "B2", heim.pfad() / "fern" / "B");
             app->dialog_antwort({heim.pfad() / "fern" / "B", {}});
             return ok(rufen("ordner_suchen", {{"id", "o0000000002"}}));
         }},
        {"the open entry searched where it lies", false,
         [&] {
             // Searching the open entry at its own place changes nothing in the file.
             app->dialog_antwort({a, {}});
             return ok(rufen("ordner_suchen", {{"id", "o0000000001"}}));
         }},
        {"another entry taken out", true,
         [&] {
             return ok(rufen("ordner_aus_liste", {{"id", "o0000000002"}}));
         }},
        {"the open entry opened again", false,
         [&] {
             return ok(rufen("ordner_oeffnen", {{"id", "o0000000001"}}));
         }},
        {"the open folder renamed in its place, found by a file command", true,
         [&] {
             fs::rename(a, doku / "A2");
             // a is captured by reference, so it follows the rename for later checks.
             a = doku / "A2";
             // A file command with the page's epoch finds the open folder at its new name and
             // saves it.
             return test::ausgang(app->rufen("ordner_readdir", {{"path", ""}, {"epoche", epoche}})) == "ok";
         }},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        std::string const vorher = lesen(heim.konfig() / "ordnerliste.json");
        ASSERT_TRUE(f.tun());
        EXPECT_EQ(lesen(heim.konfig() / "ordnerliste.json") != vorher, f.aendert);
        EXPECT_EQ(rufen("ordner_liste")["epoche"], epoche);
        // A file command with the first epoch still reaches notiz.md in the open folder.
        EXPECT_EQ(test::ausgang(app->rufen("ordner_stat", {{"path", "notiz.md"}, {"epoche", epoche}})), "ok");
    }
}

// Re-admitting the open entry's moved folder moves the open root, so it waits,
// as an opening does, until no file command works in the old place.
TEST_F(Ordnerliste, AddingTheOpenFolderAgainWaitsForTheFileCommands) {
    // Holds the lock shared, as a file command would, while the open entry's moved folder is added
    // again: the add must wait and then take the entry back with its id, without a switch.
    starten();
    fs::path a = doku / "A", ort = heim.pfad() / "woanders" / "A";
    schreiben(a / "notiz.md", "n");
    std::string id = hinzufuegen("vorhanden", a)["eintrag"]["id"];
    ASSERT_EQ(rufen("ordner_oeffnen", {{"id", id}})["ok"], true);
    fs::create_directories(ort.parent_path());
    fs::rename(a, ort);

    auto geteilt = test::halten(test::ablage_von(*app).sperre(), false);  // as a running file command holds it
    app->dialog_antwort({ort, {}});
    auto antwort = std::async(std::launch::async, [&] { return rufen("ordner_hinzufuegen", {{"weg", "vorhanden"}}); });
    // Still pending after 300 ms means the add waited for the shared hold.
    EXPECT_EQ(antwort.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the open folder changed under a running file command";
    geteilt.loslassen();
    ASSERT_EQ(antwort.wait_for(test::frist(std::chrono::seconds(10))), std::future_status::ready);
    json j = antwort.get();
    EXPECT_EQ(j["eintrag"]["id"], id) << j.dump();
    EXPECT_FALSE(j.contains("neuLaden")) << j.dump();
}

// A page loaded during a move gets the list at once, as it stands; without a
// running move the list still waits for a switch that holds the lock.
TEST_F(Ordnerliste, TheListDuringAMoveComesAtOnce) {
    // With the lock held exclusively and no switch running, ordner_liste waits; once a switch is
    // claimed, a second call answers at once, and both return the list as it was before.
    starten();
    fs::path a = doku / "A";
    schreiben(a / "notiz.md", "n");
    ASSERT_TRUE(hinzufuegen("vorhanden", a).contains("eintrag"));
    json vorher = rufen("ordner_liste");
    auto sperre = &test::ablage_von(*app).sperre();
    auto wahl = &test::ablage_von(*app).wahl();

    auto exklusiv = test::halten(*sperre, true);
    auto wartet = std::async(std::launch::async, [&] { return rufen("ordner_liste"); });
    EXPECT_EQ(wartet.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "an opening holds the lock: the list waits for it";

    wahl->laeuft_beanspruchen();  // as ordner_wechseln holds both through its move
    auto sofort = std::async(std::launch::async, [&] { return rufen("ordner_liste"); });
    ASSERT_EQ(sofort.wait_for(test::frist(std::chrono::seconds(5))), std::future_status::ready) << "the list waits for the move";
    EXPECT_EQ(sofort.get().dump(), vorher.dump());
    wahl->laeuft_freigeben();
    exklusiv.loslassen();
    EXPECT_EQ(wartet.get().dump(), vorher.dump());
}

// Searching an entry: cancel, then refusals by what the chosen folder is, then a success that
// saves the canonical path without a survey or switch.
TEST_F(Ordnerliste, FindAFolderAgain) {
    fs::path alt = doku / "Alt", b = doku / "B";
    marke(b, "o0000000002");
    liste_vorab({konto_eintrag(), lokal("o0000000001", alt, "Alt"), lokal("o0000000002", b, "B")});
    starten();
    auto suchen = [&](std::string id, std::optional<fs::path> wahl) {
        if (wahl) app->dialog_antwort({*wahl, {}});
        return rufen("ordner_suchen", {{"id", id}});
    };
    EXPECT_EQ(suchen("o0000000001", std::nullopt).dump(), R"({"abgebrochen":true})");
    EXPECT_EQ(app->dialoge().at(0).text, "Lorvo-Ordner suchen");
    // The dialog starts at the parent of the entry's old place.
    EXPECT_EQ(app->dialoge().at(0).start, doku);  // the old place's parent

    fs::path fern = heim.pfad() / "fern" / "Alt";
    marke(fern, "o0000000001");
    // The account entry cannot be searched; it is answered like an id not in the list.
    EXPECT_EQ(suchen("konto", fern)["abgelehnt"]["code"], "unbekannt");
    // A folder that does not exist is refused with "fehlt", one whose marker carries another id
    // with "andere_marke".
    EXPECT_EQ(suchen("o0000000001", heim.pfad() / "nichts")["abgelehnt"]["code"], "fehlt");
    EXPECT_EQ(suchen("o0000000001", b)["abgelehnt"]["code"], "andere_marke");
    marke(b / "Kopie", "o0000000001");
    // A copy of the marker inside a listed folder is refused with "liste", one inside the account
    // folder with "konto".
    EXPECT_EQ(suchen("o0000000001", b / "Kopie")["abgelehnt"]["code"], "liste");
    marke(konto / "Kopie", "o0000000001");
    EXPECT_EQ(suchen("o0000000001", konto / "Kopie")["abgelehnt"]["code"], "konto");

    auto j = suchen("o0000000001", fern);
    EXPECT_EQ(j["abgebrochen"], false);
    EXPECT_EQ(j["eintrag"]["zustand"], "da");
    EXPECT_EQ(j["eintrag"]["name"], "Alt");
    EXPECT_EQ(j["eintrag"]["ort"], fs::canonical(fern).string());
    EXPECT_FALSE(j.contains("befund"));
    EXPECT_FALSE(j.contains("neuLaden")) << "another entry than the open one: no switch";
    EXPECT_EQ(liste_datei()["ordner"][1]["pfad"], fs::canonical(fern).string());
}

// A refused save keeps the held list as it was: what the failed command found
// or took back must not reach the file with the next save of something else.
struct NachFehlschlag : Ordnerliste, ::testing::WithParamInterface<char const*> {};

// Where the first change is found varies by parameter: the list view, ordner_zeigen, or an add; a
// later successful save of another change must not carry it into the file.
TEST_P(NachFehlschlag, TheHeldListKeepsNothingOfAFailedSave) {
    std::string const ort = GetParam();
    fs::path const alt = doku / "Alt", neu = doku / "Umbenannt", zweit = doku / "Zweit";
    marke(neu, "o0000000001");
    marke(zweit, "o0000000002");
    liste_vorab({konto_eintrag(), lokal("o0000000001", alt), lokal("o0000000002", zweit, "Zweit")});
    starten();

    // A folder where the list file belongs: every save fails at the rename.
    fs::path datei = heim.konfig() / "ordnerliste.json";
    std::string vorher = lesen(datei);
    fs::remove(datei);
    schreiben(datei / "block", "x");

    if (ort == "ordner_liste") {
        auto l = rufen("ordner_liste");
        EXPECT_EQ(l["ordner"][1]["ort"], neu.string()) << l.dump();  // found, and answered
    } else if (ort == "ordner_zeigen") {
        rufen("ordner_zeigen", {{"id", "o0000000001"}});
    } else {
        // The listed folder at its new place, added again: taken back, but not saved.
        EXPECT_EQ(hinzufuegen("vorhanden", neu)["abgelehnt"]["code"], "speichern");
    }

    fs::remove_all(datei);
    schreiben(datei, vorher);
    // A save that now succeeds writes the whole held list, so it shows whether Alt's entry still
    // holds its old path.
    ASSERT_EQ(rufen("ordner_umbenennen", {{"id", "o0000000002"}, {"name", "Z"}})["ok"], true);
    auto gespeichert = liste_datei();
    EXPECT_EQ(gespeichert["ordner"][1]["pfad"], alt.string()) << ort << " kept a change whose save failed";
    EXPECT_EQ(gespeichert["ordner"][2]["name"], "Z");
}

// Each parameter string also names its test.
INSTANTIATE_TEST_SUITE_P(Orte, NachFehlschlag, ::testing::Values("ordner_liste", "ordner_zeigen", "hinzufuegen"),
                         [](auto const& info) { return std::string(info.param); });

}  // namespace
