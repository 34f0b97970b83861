// ordner.json: exact bytes, the reading rules, the load and the recording rules.
#include <gtest/gtest.h>

#include <fstream>

#include "gemeinsam/datei.h"
#include "gemeinsam/zeit.h"
#include "ablage/konfig.h"
#include "support/baum.h"
#include "support/testschale.h"
#include "system/datei.h"

namespace {

using namespace ablage;
namespace fs = std::filesystem;

using test::lesen;

// A Konfig with only v set still writes all four keys, with null for wurzel and empty arrays.
TEST(Konfigdatei, ExactBytes) {
    test::Heim heim;
    Konfig leer;
    leer.v = 1;
    ASSERT_TRUE(konfig_schreiben(heim.konfig() / "ordner.json", leer));
    EXPECT_EQ(lesen(heim.konfig() / "ordner.json"),
              "{\n  \"v\": 1,\n  \"wurzel\": null,\n  \"vermerke\": [],\n  \"verlassen\": []\n}");

    Konfig k;
    k.v = 1;
    k.wurzel = "/home/anna/Studium \"Lorvo\"";
    // Vermerk fields in aggregate order: nr, art, von, nach, am, kopiert, gleich, bytes,
    // umbenannt. The written key order below mirrors this.
    k.vermerke.push_back({1700000000000, "umzug", "/alt", "/neu", 1700000000, 3, 1, 4096, {{"a/b.txt", "a/b (2).txt"}}});
    k.vermerke.push_back({1700000000001, "aufgeben", "", "/neu", 1700000001, 0, 0, 0, {}});
    k.verlassen.push_back({"/alt", 1700000002});
    ASSERT_TRUE(konfig_schreiben(heim.konfig() / "ordner.json", k));
    std::string text = lesen(heim.konfig() / "ordner.json");
    EXPECT_EQ(text,
              "{\n"
              "  \"v\": 1,\n"
              "  \"wurzel\": \"/home/anna/Studium \\\"Lorvo\\\"\",\n"
              "  \"vermerke\": [\n"
              "    {\n"
              "      \"nr\": 1700000000000,\n"
              "      \"art\": \"umzug\",\n"
              "      \"von\": \"/alt\",\n"
              "      \"nach\": \"/neu\",\n"
              "      \"am\": 1700000000,\n"
              "      \"kopiert\": 3,\n"
              "      \"gleich\": 1,\n"
              "      \"bytes\": 4096,\n"
              "      \"umbenannt\": [\n"
              "        {\n"
              "          \"von\": \"a/b.txt\",\n"
              "          \"nach\": \"a/b (2).txt\"\n"
              "        }\n"
              "      ]\n"
              "    },\n"
              "    {\n"
              "      \"nr\": 1700000000001,\n"
              "      \"art\": \"aufgeben\",\n"
              "      \"von\": \"\",\n"
              "      \"nach\": \"/neu\",\n"
              "      \"am\": 1700000001,\n"
              "      \"kopiert\": 0,\n"
              "      \"gleich\": 0,\n"
              "      \"bytes\": 0,\n"
              "      \"umbenannt\": []\n"
              "    }\n"
              "  ],\n"
              "  \"verlassen\": [\n"
              "    {\n"
              "      \"pfad\": \"/alt\",\n"
              "      \"am\": 1700000002\n"
              "    }\n"
              "  ]\n"
              "}");
    // Reading the written bytes yields an equal Konfig, so writing and parsing round-trip.
    EXPECT_EQ(konfig_parsen(text).wert(), k);
    // vermerk_json gives the same keys in the same order, here in compact form.
    EXPECT_EQ(vermerk_json(k.vermerke[0]).dump(),
              R"({"nr":1700000000000,"art":"umzug","von":"/alt","nach":"/neu","am":1700000000,"kopiert":3,)"
              R"("gleich":1,"bytes":4096,"umbenannt":[{"von":"a/b.txt","nach":"a/b (2).txt"}]})");
}

// Two shapes are read: objects with named keys, and arrays with fields by position (v, wurzel,
// vermerke, verlassen). In the array shape a note is nine values and a rename is a pair. Missing
// top-level keys and unknown keys are tolerated, even with duplicates inside them. A note without
// "umbenannt", a repeated known key at any depth, a negative value, v at 4294967296 (2^32), a
// wrong type, and an array with too many fields are all refused.
TEST(Konfigdatei, ReadingRules) {
    std::string const vermerk = R"({"nr":1,"art":"umzug","von":"","nach":"/n","am":2,"kopiert":0,"gleich":0,"bytes":0,"umbenannt":[]})";
    struct Fall {
        std::string text;
        bool lesbar;
    };
    Fall const faelle[] = {
        {R"({})", true},
        {R"({"fremd":{"a":1,"a":2},"wurzel":null})", true},
        {R"([3,null])", true},
        {R"([1,"/w",[[1,"umzug","","/n",2,0,0,0,[["a","b"]]]],[["/v",5]]])", true},
        {R"({"vermerke":[)" + vermerk + R"(],"verlassen":[{"pfad":"/x","am":1,"mehr":true}]})", true},
        {R"({"vermerke":[{"nr":1,"art":"umzug","von":"","nach":"/n","am":2,"kopiert":0,"gleich":0,"bytes":0}],"wurzel":"/w"})", false},
        {R"({"v":1,"v":1})", false},
        {R"({"vermerke":[{"nr":1,"nr":1,"art":"umzug","von":"","nach":"/n","am":2,"kopiert":0,"gleich":0,"bytes":0,"umbenannt":[]}]})", false},
        {R"([1,null,[[1,"umzug","","/n",2,0,0,0,[{"von":"a","von":"a","nach":"b"}]]]])", false},
        {R"({"verlassen":[{"pfad":"/x","am":-1}]})", false},
        {R"({"v":-1})", false},
        {R"({"v":4294967296})", false},
        {R"({"wurzel":5})", false},
        {R"({"vermerke":null})", false},
        {R"({"verlassen":[{"pfad":"/x"}]})", false},
        {R"({"verlassen":[["/x",1,2]]})", false},
        {R"([1,null,[],[],5])", false},
        {R"({}})", false},
        {R"({} x)", false},
        {R"("text")", false},
        {"", false},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(konfig_parsen(f.text).ok(), f.lesbar);
    }
    // A shorter array form leaves the later fields at their defaults.
    auto kurz = konfig_parsen("[3,null]");
    EXPECT_EQ(kurz->v, 3u);
    EXPECT_EQ(kurz->wurzel, std::nullopt);
    auto lang = konfig_parsen(R"([1,"/w",[[1,"umzug","","/n",2,0,0,0,[["a","b"]]]],[["/v",5]]])");
    EXPECT_EQ(lang->wurzel, "/w");
    EXPECT_EQ(lang->vermerke.at(0).umbenannt.at(0), (Umbenannt{"a", "b"}));
    EXPECT_EQ(lang->verlassen.at(0), (Verlassen{"/v", 5}));
}

TEST(Konfigdatei, LoadSetsAnUnreadableFileAside) {
    test::Heim heim;
    // Without a config folder there is no path at all.
    EXPECT_EQ(konfig_laden(std::nullopt).pfad, std::nullopt);

    auto pfad = heim.konfig() / "ordner.json";
    testing::internal::CaptureStderr();
    // A missing file is not an error: nothing is printed, and the load gives the default Konfig
    // with the path set.
    auto fehlt = konfig_laden(heim.konfig());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fehlt.pfad, pfad);
    EXPECT_EQ(fehlt.konfig, Konfig{});

    fs::create_directories(heim.konfig());
    // This is valid JSON, but its note lacks fields, so the whole file is refused and nothing of
    // it survives, not even wurzel.
    std::string kaputt = R"({"v":1,"wurzel":"/mein/Ordner","vermerke":[{"nr":1}]})";
    std::ofstream(pfad) << kaputt;
    std::uint64_t vorher = gemeinsam::jetzt_ms();
    testing::internal::CaptureStderr();
    auto g = konfig_laden(heim.konfig());
    std::string zeile = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g.konfig, Konfig{});
    EXPECT_EQ(g.pfad, pfad);
    // The file is renamed, not deleted. It is the folder's only entry, and its name is the 19-byte
    // prefix "ordner.json.kaputt-" followed by a millisecond time taken during the load. Its
    // content is unchanged, and one stderr line names the new path.
    EXPECT_FALSE(fs::exists(pfad));
    std::vector<fs::path> beiseite;
    for (auto& e : fs::directory_iterator(heim.konfig())) beiseite.push_back(e.path());
    ASSERT_EQ(beiseite.size(), 1u);
    std::string name = beiseite[0].filename();
    ASSERT_TRUE(name.starts_with("ordner.json.kaputt-")) << name;
    std::uint64_t ms = std::stoull(name.substr(19));
    EXPECT_GE(ms, vorher);
    EXPECT_LE(ms, gemeinsam::jetzt_ms());
    EXPECT_EQ(lesen(beiseite[0]), kaputt);
    EXPECT_EQ(zeile, "Lorvo-Desktop: die Wahl des Lorvo-Ordners war nicht lesbar — beiseitegelegt als " +
                         beiseite[0].string() + "\n");
}

TEST(Konfigdatei, RecordingRules) {
    Konfig k;
    // A note far in the future: numbers still rise after the clock went back.
    std::uint64_t zukunft = gemeinsam::jetzt_ms() + 1000000000;
    k.vermerke.push_back({zukunft, "umzug", "", "/a", 1, 0, 0, 0, {}});
    // The given nr 0 is ignored, and each note is numbered one above the one before it. Starting
    // from the future note, the numbers run zukunft+1 onward instead of following the clock. Only
    // 12 notes are kept, so the 13th append drops the oldest, which is the future note.
    for (int i = 0; i < 12; ++i) k = vermerk_anhaengen(std::move(k), Vermerk{0, "umzug", "", std::to_string(i), 1, 0, 0, 0, {}});
    ASSERT_EQ(k.vermerke.size(), 12u);
    EXPECT_EQ(k.vermerke.front().nach, "0");  // the one from the future was the oldest and is gone
    for (std::size_t i = 0; i < k.vermerke.size(); ++i) EXPECT_EQ(k.vermerke[i].nr, zukunft + 1 + i);

    // With no earlier note, the number comes from the clock in milliseconds.
    Konfig n = vermerk_anhaengen({}, Vermerk{});
    EXPECT_GE(n.vermerke.at(0).nr, gemeinsam::jetzt_ms() - 1000);

    Konfig v;
    // Linux names: letter case and "\\" count, a trailing "/" does not.
    v.verlassen = {{"/home/anna/alt/", 1}, {"/b", 2}, {"/home/anna/Alt", 3}, {"\\home\\anna\\alt", 4}};
    // Only the entry that equals the path apart from its trailing "/" is removed. The path is then
    // appended at the end with the current time in seconds, so the case-different and backslash
    // variants stay, and in front of it.
    v = verlassen_merken(std::move(v), "/home/anna/alt");
    ASSERT_EQ(v.verlassen.size(), 4u);
    EXPECT_EQ(v.verlassen[0], (Verlassen{"/b", 2}));
    EXPECT_EQ(v.verlassen[1], (Verlassen{"/home/anna/Alt", 3}));
    EXPECT_EQ(v.verlassen[3].pfad, "/home/anna/alt");
    EXPECT_GE(v.verlassen[3].am, gemeinsam::jetzt_s() - 5);
    // 4 + 13 entries are capped at the newest 12, dropping the first five (the older ones and
    // "/x0"), so "/x1" is at the front.
    for (int i = 0; i < 13; ++i) v = verlassen_merken(std::move(v), "/x" + std::to_string(i));
    EXPECT_EQ(v.verlassen.size(), 12u);
    EXPECT_EQ(v.verlassen.front().pfad, "/x1");
    // Removal ignores a trailing "/" but not letter case, so only the second call removes "/x5".
    v = verlassen_streichen(std::move(v), "/X5/");
    EXPECT_EQ(v.verlassen.size(), 12u);
    v = verlassen_streichen(std::move(v), "/x5/");
    EXPECT_EQ(v.verlassen.size(), 11u);
}

}  // namespace
