// The list file: exact bytes, reading rules, normalisation, names and ids.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "gemeinsam/datei.h"
#include "ablage/eintrag.h"
#include "ablage/fehler.h"
#include "ablage/liste.h"
#include "support/baum.h"
#include "support/testschale.h"
#include "system/datei.h"

namespace {

using namespace ablage;
namespace fs = std::filesystem;
using gemeinsam::json;

using test::lesen;

// Writes a two-entry list with liste_schreiben and compares the file byte for byte. The format
// uses two-space indentation and a fixed member order, and has no newline after the last brace. A
// missing pfad and an empty zusatz are left out. zusatz keys are sorted bytewise and 1e20 comes
// out as 1e+20. UTF-8 text is kept as is, while quotes, backslashes and control characters are
// escaped. The test never creates the folder "neu", so the write has to make it.
TEST(Listendatei, ExactBytes) {
    test::Heim heim;
    Ordnerliste l;
    l.v = 1;
    l.aktiv = "o0123456789";
    Eintrag konto{"konto", "konto", "Mein Konto", std::nullopt, 1700000000000, json::object()};
    Eintrag lokal{"o0123456789", "lokal", "Kurs „Ä“", "/home/anna/Kurs \"A\"\\x", 1700000000001, json::object()};
    // Members in the page's order; the file has them in byte order.
    lokal.zusatz = *gemeinsam::json_lesen(R"({"z":1e20,"m":[],"a":{"y":[1.5,-2,"\u0001\b"],"b":{}}})");
    l.ordner = {konto, lokal};
    auto pfad = heim.pfad() / "neu" / "ordnerliste.json";
    ASSERT_TRUE(liste_schreiben(pfad, l));
    EXPECT_EQ(lesen(pfad),
              "{\n"
              "  \"v\": 1,\n"
              "  \"aktiv\": \"o0123456789\",\n"
              "  \"ordner\": [\n"
              "    {\n"
              "      \"id\": \"konto\",\n"
              "      \"art\": \"konto\",\n"
              "      \"name\": \"Mein Konto\",\n"
              "      \"angelegt\": 1700000000000\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"o0123456789\",\n"
              "      \"art\": \"lokal\",\n"
              "      \"name\": \"Kurs „Ä“\",\n"
              "      \"pfad\": \"/home/anna/Kurs \\\"A\\\"\\\\x\",\n"
              "      \"angelegt\": 1700000000001,\n"
              "      \"zusatz\": {\n"
              "        \"a\": {\n"
              "          \"b\": {},\n"
              "          \"y\": [\n"
              "            1.5,\n"
              "            -2,\n"
              "            \"\\u0001\\b\"\n"
              "          ]\n"
              "        },\n"
              "        \"m\": [],\n"
              "        \"z\": 1e+20\n"
              "      }\n"
              "    }\n"
              "  ]\n"
              "}");
    // Reading the written bytes gives back an equal list, and normalising it reports no change, so
    // what liste_schreiben stores is already in normal form.
    auto wieder = liste_parsen(lesen(pfad));
    ASSERT_TRUE(wieder) << wieder.fehler();
    EXPECT_EQ(*wieder, l);
    EXPECT_FALSE(liste_bereinigen(*wieder, 5).geaendert);
}

TEST(Listendatei, ReadingRules) {
    struct Fall {
        char const* text;
        bool lesbar;
    };
    Fall const faelle[] = {
        {R"({})", true},
        {R"({"v":1,"aktiv":"konto","ordner":[],"fremd":{"x":1,"x":2}})", true},
        {R"({"ordner":[{"id":"konto","name":null,"pfad":null}]})", true},
        {R"({"v":1,"v":1})", false},
        {R"({"aktiv":"a","aktiv":"b"})", false},
        {R"({"ordner":[{"id":"konto","id":"konto"}]})", false},
        {R"({"ordner":[{"id":"konto","angelegt":1,"angelegt":2}]})", false},
        {R"({"ordner":[{"art":"konto"}]})", false},
        {R"({"ordner":[{"id":5}]})", false},
        {R"({"ordner":[{"id":"konto","zusatz":null}]})", false},
        {R"({"ordner":[{"id":"konto","zusatz":[]}]})", false},
        {R"({"ordner":[{"id":"konto","angelegt":-1}]})", false},
        {R"({"ordner":[{"id":"konto","angelegt":1.5}]})", false},
        {R"({"ordner":[{"id":"konto","angelegt":1.0}]})", false},
        {R"({"ordner":[{"id":"konto","name":7}]})", false},
        {R"({"v":4294967296})", false},
        {R"({"v":-1})", false},
        {R"({"v":null})", false},
        {R"({"aktiv":null})", false},
        {R"({"ordner":null})", false},
        {R"({"ordner":{}})", false},
        {R"([])", false},
        {R"({} {})", false},
        {"   ", false},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(liste_parsen(f.text).ok(), f.lesbar);
    }
    // Inside zusatz a key given twice keeps its last value.
    auto l = liste_parsen(R"({"ordner":[{"id":"konto","zusatz":{"a":1,"b":{"c":1,"c":2},"a":3}}]})");
    ASSERT_TRUE(l) << l.fehler();
    EXPECT_EQ(gemeinsam::json_kompakt(l->ordner[0].zusatz), R"({"a":3,"b":{"c":2}})");

    // Depth counts from the top-level object: list, entry, zusatz, then arrays.
    auto tief = [](std::size_t arrays) {
        // Builds a zusatz member "x" holding n nested empty arrays; 123 is the deepest nesting
        // that still reads as given.
        return R"({"ordner":[{"id":"konto","zusatz":{"x":)" + std::string(arrays, '[') + std::string(arrays, ']') +
               "}}]}";
    };
    EXPECT_TRUE(liste_parsen(tief(123)));
    // Deeper costs only that zusatz: read as given up, emptied by the normalisation.
    auto tiefer = liste_parsen(tief(124));
    ASSERT_TRUE(tiefer) << tiefer.fehler();
    EXPECT_TRUE(tiefer->ordner[0].zusatz.is_discarded());
    // The account entry already exists, so the time argument plays no part here.
    auto b = liste_bereinigen(*tiefer, 1);
    EXPECT_TRUE(b.geaendert);
    EXPECT_EQ(b.liste.ordner[0].zusatz, json::object());
}

// Each case is parsed, normalised with 99 as the angelegt of an account entry that has to be
// added, written compactly with liste_json and compared.
TEST(Listendatei, Normalisation) {
    // {"a":" is 6 bytes and "} is 2, so 4088 x's give a 4096-byte zusatz, which is kept, and 4089
    // give 4097 bytes, which empties it.
    std::string const z4096 = R"({"a":")" + std::string(4088, 'x') + R"("})";
    std::string const z4097 = R"({"a":")" + std::string(4089, 'x') + R"("})";
    std::string viele, viele_erwartet;
    // Seventy local entries, o0000000000 to o0000000069, with the account entry placed after the
    // 31st. Normalising moves the account entry to the front and keeps only the first 63 local
    // ones, 64 entries in all. Each expected entry carries a leading comma so it can follow the
    // account entry.
    for (int i = 0; i < 70; ++i) {
        char id[12];
        std::snprintf(id, sizeof id, "o%010d", i);
        std::string e = std::string(R"({"id":")") + id + R"(","art":"lokal","name":"n","pfad":"/p)" +
                        std::to_string(i) + R"(","angelegt":1})";
        viele += e + ",";
        if (i < 63) viele_erwartet += "," + e;
        if (i == 30) viele += R"({"id":"konto","art":"konto","angelegt":1},)";
    }
    viele.pop_back();

    struct Fall {
        char const* name;
        std::string ein;
        std::string aus;  // compact, as liste_json writes it
        bool geaendert;
    };
    // A missing account entry is added and v becomes 1. Of entries sharing an id, the first one is
    // kept, even when it is then dropped for lacking a pfad. Entries with malformed ids or
    // relative paths are dropped. art follows the id: "konto" becomes the account entry at the
    // front without a pfad, and a local id becomes "lokal". A missing angelegt becomes 0, and an
    // aktiv naming no kept entry falls back to "konto".
    Fall const faelle[] = {
        {"leer", R"({})", R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":99}]})", true},
        {"schon sauber", R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5}]})",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5}]})", false},
        {"Version 2", R"({"v":2,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5}]})",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5}]})", true},
        {"doppelte Kennung: die erste bleibt",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5},)"
         R"({"id":"oaaaaaaaaaa","art":"lokal","name":"A","pfad":"/a","angelegt":1},)"
         R"({"id":"oaaaaaaaaaa","art":"lokal","name":"B","pfad":"/b","angelegt":2}]})",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5},)"
         R"({"id":"oaaaaaaaaaa","art":"lokal","name":"A","pfad":"/a","angelegt":1}]})",
         true},
        {"erste ohne pfad verbraucht die Kennung",
         R"({"v":1,"aktiv":"oaaaaaaaaaa","ordner":[{"id":"konto","art":"konto","angelegt":5},)"
         R"({"id":"oaaaaaaaaaa","art":"lokal","angelegt":1},)"
         R"({"id":"oaaaaaaaaaa","art":"lokal","name":"B","pfad":"/b","angelegt":2}]})",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5}]})", true},
        {"falsche Kennungen; konto an dritter Stelle nach vorn",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"Oaaaaaaaaaa","pfad":"/x"},{"id":"oaaaaaaaaa","pfad":"/x"},)"
         R"({"id":"kontx","pfad":"/x"},{"id":"obbbbbbbbbb","art":"konto","name":"B","pfad":"/b"},)"
         R"({"id":"ocCCCCCCCCC","pfad":"/x"},{"id":"konto","art":"lokal","pfad":"/k","name":" K  "}]})",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","name":"K","angelegt":0},)"
         R"({"id":"obbbbbbbbbb","art":"lokal","name":"B","pfad":"/b","angelegt":0}]})",
         true},
        {"relativer pfad fällt, aktiv wird konto",
         R"({"v":1,"aktiv":"oaaaaaaaaaa","ordner":[{"id":"konto","art":"konto","angelegt":5},)"
         R"({"id":"oaaaaaaaaaa","art":"lokal","name":"A","pfad":"Kurs","angelegt":1}]})",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5}]})", true},
        {"70 Einträge", R"({"v":1,"aktiv":"konto","ordner":[)" + viele + "]}",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":1})" + viele_erwartet + "]}",
         true},
        {"zusatz mit 4096 Bytes bleibt",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5,"zusatz":)" + z4096 + "}]}",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5,"zusatz":)" + z4096 + "}]}",
         false},
        {"zusatz mit 4097 Bytes wird leer",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5,"zusatz":)" + z4097 + "}]}",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5}]})", true},
        {"Namen",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5,"name":"\u0085 "},)"
         R"({"id":"oaaaaaaaaaa","art":"lokal","name":")" +
             std::string(81, 'n') + R"(","pfad":"/x/ Mein\u0007Kurs /","angelegt":1},)"
         R"({"id":"obbbbbbbbbb","art":"lokal","name":" Zwei\tWörter ","pfad":"/y","angelegt":1},)"
         R"({"id":"occcccccccc","art":"lokal","pfad":"/","angelegt":1},)"
         R"({"id":"odddddddddd","art":"lokal","name":"","pfad":"/z/)" +
             std::string(81, 'z') + R"(","angelegt":1}]})",
         R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":5},)"
         R"({"id":"oaaaaaaaaaa","art":"lokal","name":"Mein Kurs","pfad":"/x/ Mein\u0007Kurs /","angelegt":1},)"
         R"({"id":"obbbbbbbbbb","art":"lokal","name":"Zwei Wörter","pfad":"/y","angelegt":1},)"
         R"({"id":"occcccccccc","art":"lokal","name":"Lorvo-Ordner","pfad":"/","angelegt":1},)"
         R"({"id":"odddddddddd","art":"lokal","name":"Lorvo-Ordner","pfad":"/z/)" +
             std::string(81, 'z') + R"(","angelegt":1}]})",
         true},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        auto ein = liste_parsen(f.ein);
        ASSERT_TRUE(ein) << ein.fehler();
        auto b = liste_bereinigen(*ein, 99);
        EXPECT_EQ(gemeinsam::json_kompakt(liste_json(b.liste)), f.aus);
        EXPECT_EQ(b.geaendert, f.geaendert);
        // Normalising again changes nothing.
        EXPECT_FALSE(liste_bereinigen(b.liste, 99).geaendert);
    }
}

// name_bereinigen trims, turns each run of white space or control characters into one space, and
// counts the result in characters. 80 characters pass, while 81, empty or blank give nullopt.
// Collapsing comes before counting, so 40 x's, three spaces and 39 y's make exactly 80.
TEST(Namen, Cleaning) {
    struct Fall {
        std::string ein;
        std::optional<std::string> aus;
    };
    // The literal is split after \x7f so that "b" is not read as a further hex digit.
    Fall const faelle[] = {
        {"Kurs", "Kurs"},
        {"  Zwei\tWörter  ", "Zwei Wörter"},
        {"a\u00a0\u2003\u3000b\u0085c", "a b c"},
        {"a\x01\x7f" "b", "a b"},
        {"a\u200bb", "a\u200bb"},  // zero width space is not white space
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {std::string(80, 'x'), std::string(80, 'x')},
        {std::string(81, 'x'), std::nullopt},
        // Characters, not bytes: 80 umlauts are 160 bytes.
        {[] { std::string s; for (int i = 0; i < 80; ++i) s += "ä"; return s; }(),
         [] { std::string s; for (int i = 0; i < 80; ++i) s += "ä"; return s; }()},
        {std::string(40, 'x') + "   " + std::string(39, 'y'), std::string(40, 'x') + " " + std::string(39, 'y')},
        {std::string(40, 'x') + " " + std::string(40, 'y'), std::nullopt},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.ein);
        EXPECT_EQ(name_bereinigen(f.ein), f.aus);
    }
}

// ist_kennung takes an "o" followed by exactly ten lowercase letters or digits; an upper-case
// letter, a wrong length or a hyphen breaks it. kennung_erzeugen gets the ids made so far and must
// give 500 well-formed ids with no repeats.
TEST(Kennungen, FormAndFreshness) {
    for (auto [t, ok] : std::initializer_list<std::pair<char const*, bool>>{
             {"o0123456789", true}, {"oabcdefghij", true}, {"O0123456789", false}, {"o012345678", false},
             {"o0123456789a", false}, {"o012345678A", false}, {"o012345678-", false}, {"konto", false}}) {
        EXPECT_EQ(ist_kennung(t), ok) << t;
    }
    std::vector<std::string> ids;
    for (int i = 0; i < 500; ++i) {
        auto id = kennung_erzeugen(ids);
        ASSERT_TRUE(ist_kennung(id)) << id;
        ids.push_back(id);
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

// codes holds 23 distinct entries. An Antwort is {"ok":true} on success and otherwise carries a
// fehler object with code, German and English text. fehler_speichern appends its detail to both
// texts, and fehler_schreiben adds a Fehler under a given key while keeping the object's other
// members.
TEST(Fehler, CodesAndAnswerForm) {
    EXPECT_EQ(codes.size(), 23u);
    EXPECT_EQ(std::set<std::string_view>(codes.begin(), codes.end()).size(), 23u);
    EXPECT_EQ(Antwort::gut().als_json().dump(), R"({"ok":true})");
    EXPECT_EQ(Antwort::mit(fehler_speichern("x (os error 5)")).als_json().dump(),
              R"x({"ok":false,"fehler":{"code":"speichern","de":"Die Liste ließ sich nicht speichern: x (os error 5)",)x"
              R"x("en":"The list could not be saved: x (os error 5)"}})x");
    json j = json::object();
    j["abgebrochen"] = false;
    fehler_schreiben(j, "abgelehnt", fehler::mehrdeutig());
    EXPECT_EQ(j.dump(), R"({"abgebrochen":false,"abgelehnt":{"code":"mehrdeutig",)"
                        R"("de":"Diesen Lorvo-Ordner gibt es zweimal (eine Kopie?) — zeig Lorvo mit „Suchen …“, welcher es ist.",)"
                        R"("en":"This Lorvo folder exists twice (a copy?) — use “Find …” to show Lorvo which one it is."}})");
}

// A held list whose file can be made unwritable.
struct Aenderung : ::testing::Test {
    test::Heim heim;
    fs::path const datei = heim.konfig() / "ordnerliste.json";
    // Normalised with time 0, this gives v 1, aktiv "konto", and an account entry that keeps its
    // angelegt of 3.
    Ordnerliste const anfang = liste_bereinigen(*liste_parsen(R"({"ordner":[{"id":"konto","angelegt":3}]})"), 0).liste;
    // Declared after datei and anfang, so both are initialised before the Liste takes them.
    Liste liste{datei, anfang};
    // The file starts equal to the held list, so later reads of it can be compared with
    // liste.liste().
    void SetUp() override { ASSERT_TRUE(liste_schreiben(datei, anfang)); }
    // eintrag_aendern finds the entry by id and hands the callback a copy of the list and that
    // entry's index; returning no Fehler lets the change go ahead.
    static Antwort zusatz_setzen(Liste& liste, std::string const& id) {
        return eintrag_aendern(liste, id, [](Ordnerliste& kopie, std::size_t i) -> std::optional<Fehler> {
            kopie.ordner[i].zusatz = json{{"k", 1}};
            return std::nullopt;
        });
    }
    // Sorted file names in the configuration folder, so a leftover temporary file would show up
    // beside the list.
    std::vector<std::string> dateien() {
        std::vector<std::string> namen;
        for (auto& e : std::filesystem::directory_iterator(heim.konfig())) namen.push_back(e.path().filename());
        std::sort(namen.begin(), namen.end());
        return namen;
    }
};

// An unknown id answers with code "unbekannt"; a successful change is in the held list and in the
// file, whose parsed form equals it.
TEST_F(Aenderung, SavedBeforeItIsHeld) {
    EXPECT_EQ(zusatz_setzen(liste, "oaaaaaaaaaa").als_json()["fehler"]["code"], "unbekannt");
    auto a = zusatz_setzen(liste, "konto");
    EXPECT_TRUE(a.ok());
    EXPECT_EQ(liste.liste().ordner[0].zusatz, (json{{"k", 1}}));
    EXPECT_EQ(*liste_parsen(lesen(datei)), liste.liste());

    // The callback empties its copy but returns a Fehler, so the edit is dropped and the held list
    // keeps its one entry.
    auto b = eintrag_aendern(liste, "konto", [](Ordnerliste& kopie, std::size_t) -> std::optional<Fehler> {
        kopie.ordner.clear();
        return fehler::konto_bleibt();
    });
    EXPECT_EQ(b.fehler, fehler::konto_bleibt());
    EXPECT_EQ(liste.liste().ordner.size(), 1u);
}

// A failed save answers with code "speichern" and a German text that includes the operating
// system's error number. The held list stays unchanged and no temporary file is left beside the
// target.
TEST_F(Aenderung, FailedSaveLeavesListAndFileAndNoTemporary) {
    std::string vorher = lesen(datei);
    Ordnerliste gehalten = liste.liste();
    // A folder where the file belongs: the temporary file is written, the rename fails.
    std::filesystem::remove(datei);
    // A non-empty folder cannot be replaced by a rename, so the save fails at that step.
    std::filesystem::create_directories(datei / "x");
    auto a = zusatz_setzen(liste, "konto");
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.fehler->code, "speichern");
    EXPECT_TRUE(a.fehler->de.starts_with("Die Liste ließ sich nicht speichern: ")) << a.fehler->de;
    EXPECT_NE(a.fehler->de.find("(os error "), std::string::npos) << a.fehler->de;
    EXPECT_EQ(liste.liste(), gehalten);
    EXPECT_EQ(dateien(), std::vector<std::string>{"ordnerliste.json"});

    // No configuration folder: every save fails with the fixed text.
    std::filesystem::remove_all(datei);
    std::ofstream(datei) << vorher;
    Liste ohne_ort(std::nullopt, gehalten);
    auto b = zusatz_setzen(ohne_ort, "konto");
    EXPECT_EQ(b.fehler, fehler_speichern("Kein Ort für die Liste der Lorvo-Ordner"));
    EXPECT_EQ(ohne_ort.liste(), gehalten);
    EXPECT_EQ(lesen(heim.konfig() / "ordnerliste.json"), vorher);
}

}  // namespace
