// Markers, path forms and finding a list folder again.
#include <gtest/gtest.h>


#include <fstream>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "ablage/marke.h"
#include "ablage/pfad.h"
#include "support/testschale.h"
#include "system/datei.h"

namespace {

using namespace ablage;
namespace fs = std::filesystem;

// Tests the marker file and the path helpers. marke_schreiben and marke_lesen round-trip a Marke
// through fixed JSON bytes, while marke_parsen and marken_kennung apply strict reading rules to
// hand-written text. The path-form checks compare names byte for byte with trailing slashes
// dropped, and existing folders also match through links by device and inode. The Wiederfinden
// fixture builds a list folder whose marker carries the entry's id, then drives ordner_finden,
// eintrag_zustand and ist_kontoordner as the folder is renamed, duplicated, linked or removed.
// schreiben writes raw bytes, so cases can hand in malformed JSON and non-UTF-8 bytes.
void schreiben(fs::path const& p, std::string const& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(Marke, ExactBytesAndReadingRules) {
    test::Heim heim;
    Marke m;
    m.v = 1;
    m.status = "umzug";
    m.von = "/alt/Lorvo";
    m.am = 1700000000;
    m.angelegt = 1700000000123;
    ASSERT_TRUE(marke_schreiben(heim.pfad() / marken_name, m));
    // The layout is fixed: two-space indent, keys in the order v, status, von, am, angelegt, the
    // unset id and nach left out, and no newline after the closing brace.
    EXPECT_EQ(*sys::datei_lesen(heim.pfad() / marken_name),
              "{\n  \"v\": 1,\n  \"status\": \"umzug\",\n  \"von\": \"/alt/Lorvo\",\n  \"am\": 1700000000,\n"
              "  \"angelegt\": 1700000000123\n}");
    EXPECT_EQ(marke_lesen(heim.pfad()), m);

    struct Fall {
        char const* text;
        bool lesbar;
        std::optional<std::string> kennung;
    };
    // Unknown keys such as fremd are ignored and an id like konto is read without being reported
    // as a kennung. Duplicate keys, a negative am, wrong value types, trailing text, a top-level
    // array or an invalid UTF-8 byte make the whole marker unreadable, and then no kennung is
    // reported either.
    Fall const faelle[] = {
        {R"({})", true, std::nullopt},
        {R"({"v":1,"status":"liste","am":5,"id":"o0123456789","fremd":[1]})", true, "o0123456789"},
        {R"({"id":"konto"})", true, std::nullopt},
        {R"({"id":"o0123456789","id":"o0123456789"})", false, std::nullopt},
        {R"({"am":-1})", false, std::nullopt},
        {R"({"status":1})", false, std::nullopt},
        {R"({"id":1})", false, std::nullopt},
        {R"({"v":1} x)", false, std::nullopt},
        {R"([1,"liste"])", false, std::nullopt},
        {"{\"id\":\"o0123456789\",\"von\":\"\xff\"}", false, std::nullopt},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.text);
        schreiben(heim.pfad() / marken_name, f.text);
        EXPECT_EQ(marke_lesen(heim.pfad()).has_value(), f.lesbar);
        EXPECT_EQ(marken_kennung(heim.pfad()), f.kennung);
    }
    // An empty object parses, with each missing field at its zero value.
    auto leer = marke_parsen("{}");
    ASSERT_TRUE(leer);
    EXPECT_EQ(leer->v, 0u);
    EXPECT_EQ(leer->status, "");
    EXPECT_EQ(leer->am, 0u);
}

TEST(Marke, OnlyARegularFileCounts) {
    test::Heim heim;
    fs::create_directories(heim.pfad() / "echt");
    fs::create_directories(heim.pfad() / "ordner");
    schreiben(heim.pfad() / "echt" / marken_name, R"({"id":"o0123456789"})");
    // The link points at a valid marker, yet only the folder holding the real file reports its id.
    fs::create_symlink(heim.pfad() / "echt" / marken_name, heim.pfad() / "ordner" / marken_name);
    EXPECT_EQ(marken_kennung(heim.pfad() / "echt"), "o0123456789");
    EXPECT_EQ(marken_kennung(heim.pfad() / "ordner"), std::nullopt);
    fs::remove(heim.pfad() / "ordner" / marken_name);
    fs::create_directories(heim.pfad() / "ordner" / marken_name);
    // A directory under the marker's name is not read as a marker.
    EXPECT_EQ(marke_lesen(heim.pfad() / "ordner"), std::nullopt);
}

TEST(Pfadformen, ComparisonTable) {
    struct Fall {
        char const* a;
        char const* b;
        bool in_oder_gleich;
    };
    // Linux names are case-sensitive and "\\" is a name character.
    Fall const faelle[] = {
        {"/home/anna/Kurs/Sub", "/home/anna/Kurs", true},
        {"/home/anna/Kurs/Sub", "/home/anna/kurs", false},
        {"/home/anna/kurs", "/home/anna/Kurs", false},
        {"/home/anna/kurs\\sub", "/home/anna/kurs", false},
        {"/home/anna/kurs\\sub", "/home/anna/kurs\\sub/", true},
        {"/home/anna/kurs", "/home/anna/kurs\\", false},
        {"/home/anna/kurs//", "/home/anna/kurs", true},
        {"/home/anna/kurs2", "/home/anna/kurs", false},
        {"/home/anna/kurs-alt/x", "/home/anna/kurs", false},
        {"/home/anna", "/home/anna/kurs", false},
        {"/ÄRGER/Straße", "/ärger", false},
        {"/a", "/", true},
        {"/a/b\xff/c", "/a/b\xff", true},
        {"/a/b\xfe/c", "/a/b\xff", false},  // no longer one replacement character for both
    };
    // Each case asks whether a lies in or equals b. A longer name sharing b's prefix (kurs2,
    // kurs-alt) is outside, doubled or trailing slashes are ignored, letter case matters for ASCII
    // and non-ASCII alike, and bytes that are not UTF-8 stay as they are, so \xfe and \xff differ.
    for (auto const& f : faelle) {
        SCOPED_TRACE(std::string(f.a) + " in " + f.b);
        EXPECT_EQ(liegt_in_oder_gleich(f.a, f.b), f.in_oder_gleich);
    }
    // The comparison form drops only the trailing slash, keeping backslash and case.
    EXPECT_EQ(vergleichsform("/Home\\Anna/"), "/Home\\Anna");
    EXPECT_EQ(vergleichsform("/a/b\xff"), "/a/b\xff");

    // Two names of one existing folder are equal by device and inode.
    test::Heim heim;
    fs::create_directories(heim.pfad() / "echt");
    fs::create_symlink(heim.pfad() / "echt", heim.pfad() / "verweis");
    EXPECT_TRUE(ordner_gleich(heim.pfad() / "verweis", heim.pfad() / "echt"));
    EXPECT_TRUE(liegt_in_oder_gleich(heim.pfad() / "verweis", heim.pfad() / "echt"));
    // ECHT does not exist here, and the names differ in case, so the two are not the same folder.
    EXPECT_FALSE(ordner_gleich(heim.pfad() / "echt", heim.pfad() / "ECHT"));
}

TEST(Pfadformen, OverlapCheck) {
    test::Heim heim;
    fs::create_directories(heim.pfad() / "Konto" / "innen");
    fs::create_directories(heim.pfad() / "Liste");
    fs::create_symlink(heim.pfad() / "Liste", heim.pfad() / "verweis");
    auto k = *kanonisch(heim.pfad());
    // In these checks the entry flagged true yields konto_ueberschneidung and the one flagged
    // false yields liste.
    std::vector<Fernhalten> ordner{{heim.pfad() / "Konto", true}, {heim.pfad() / "verweis", false}};
    EXPECT_EQ(ueberschneidung_pruefen(k / "Konto" / "innen", ordner), fehler::konto_ueberschneidung());
    EXPECT_EQ(ueberschneidung_pruefen(k, ordner), fehler::konto_ueberschneidung());  // contains both: first wins
    // The link is resolved before comparing.
    EXPECT_EQ(ueberschneidung_pruefen(k / "Liste" / "neu", ordner), fehler::liste());
    // A sibling of both folders overlaps neither.
    EXPECT_EQ(ueberschneidung_pruefen(k / "Daneben", ordner), std::nullopt);
}

struct Wiederfinden : ::testing::Test {
    test::Heim heim;
    fs::path oben;
    Eintrag eintrag;
    void SetUp() override {
        // The folder is built under the canonical home, so the expected paths compared below are
        // already in resolved form.
        oben = *kanonisch(heim.pfad()) / "Kurse";
        machen(oben / "Mathe", "o0123456789");
        // The entry records id o0123456789, art lokal, name Mathe and the folder's path text, and
        // the folder's marker carries the same id.
        eintrag = Eintrag{"o0123456789", "lokal", "Mathe", gemeinsam::pfad_text(oben / "Mathe"), 1, gemeinsam::json::object()};
    }
    static void machen(fs::path const& ordner, std::string const& id) {
        fs::create_directories(ordner);
        schreiben(ordner / marken_name, R"({"v":1,"status":"liste","am":1,"id":")" + id + R"("})");
    }
};

TEST_F(Wiederfinden, FoundWhereTheEntrySays) {
    EXPECT_EQ(*ordner_finden(eintrag), oben / "Mathe");
    auto z = eintrag_zustand(eintrag);
    EXPECT_EQ(z.zustand, Zustand::da);
    EXPECT_FALSE(z.verschoben);

    std::string fehlt = "Der Lorvo-Ordner „Mathe“ ist nicht erreichbar: " + gemeinsam::pfad_text(oben / "Mathe");
    schreiben(oben / "Mathe" / marken_name, R"({"id":"oaaaaaaaaaa"})");
    // A marker with another id is treated like a missing one and gets the extra hint in the error
    // text.
    EXPECT_EQ(ordner_finden(eintrag).fehler(), fehlt + " (Lorvos Marke fehlt oder gehört einem anderen Ordner)");
    fs::remove_all(oben / "Mathe");
    EXPECT_EQ(ordner_finden(eintrag).fehler(), fehlt);
    Eintrag ohne = eintrag;
    ohne.name.reset();
    ohne.pfad = "Mathe";
    // Without a name the quotes stay empty, and the stored path is shown as written.
    EXPECT_EQ(ordner_finden(ohne).fehler(), "Der Lorvo-Ordner „“ ist nicht erreichbar: Mathe");
}

TEST_F(Wiederfinden, RenamedFolderIsFollowed) {
    fs::rename(oben / "Mathe", oben / "Mathe 2024");
    machen(oben / "Physik", "oaaaaaaaaaa");
    fs::create_directories(oben / ".versteckt");
    // The folder is looked for among the old parent's children by its marker id. Physik has
    // another id and the hidden folder no marker, so only Mathe 2024 matches and the entry's pfad
    // is rewritten to it.
    auto z = eintrag_zustand(eintrag);
    EXPECT_EQ(z.zustand, Zustand::da);
    EXPECT_TRUE(z.verschoben);
    EXPECT_EQ(eintrag.pfad, gemeinsam::pfad_text(oben / "Mathe 2024"));
}

TEST_F(Wiederfinden, TwoCopiesAreAmbiguousAndChangeNothing) {
    fs::rename(oben / "Mathe", oben / "Mathe A");
    machen(oben / "Mathe B", "o0123456789");
    auto vorher = eintrag.pfad;
    // Two siblings with the same id give mehrdeutig, and the stored path is left untouched.
    auto z = eintrag_zustand(eintrag);
    EXPECT_EQ(z.zustand, Zustand::mehrdeutig);
    EXPECT_FALSE(z.verschoben);
    EXPECT_EQ(eintrag.pfad, vorher);
}

TEST_F(Wiederfinden, LinksAndHiddenFoldersAreNotTaken) {
    fs::path woanders = heim.pfad() / "woanders";
    fs::create_directories(woanders);
    fs::rename(oben / "Mathe", woanders / "Mathe");
    fs::create_directory_symlink(woanders / "Mathe", oben / "Verweis");
    machen(oben / ".Mathe", "o0123456789");
    auto vorher = eintrag.pfad;
    // The link to the moved folder and the hidden folder carrying the right id are both passed
    // over, so nothing is found.
    auto z = eintrag_zustand(eintrag);
    EXPECT_EQ(z.zustand, Zustand::nicht_gefunden);
    EXPECT_EQ(eintrag.pfad, vorher);

    // Old parent gone as well: nothing to search.
    fs::remove_all(oben);
    EXPECT_EQ(eintrag_zustand(eintrag).zustand, Zustand::nicht_gefunden);
    Eintrag konto{"konto", "konto", std::nullopt, std::nullopt, 1, gemeinsam::json::object()};
    // An entry of art konto with neither name nor path counts as present without any folder check.
    EXPECT_EQ(eintrag_zustand(konto).zustand, Zustand::da);
}

TEST_F(Wiederfinden, AccountFolderTest) {
    // The path runs through .., so the containment check has to see it as the parent of Mathe.
    fs::path konto = oben / "Mathe" / "..";
    EXPECT_TRUE(ist_kontoordner(eintrag, konto));                 // the entry lies inside it
    EXPECT_TRUE(ist_kontoordner(eintrag, oben / "Mathe" / "x"));  // the entry contains it
    EXPECT_FALSE(ist_kontoordner(eintrag, oben / "Physik"));
    EXPECT_FALSE(ist_kontoordner(eintrag, std::nullopt));
    Eintrag k = eintrag;
    k.art = "konto";
    // An entry of art konto is never reported as lying in the account folder.
    EXPECT_FALSE(ist_kontoordner(k, konto));
}

}  // namespace
