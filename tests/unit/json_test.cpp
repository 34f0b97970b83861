// The JSON rules of the host's own files: exact writer output and the strict reader.
#include <gtest/gtest.h>

#include "gemeinsam/json.h"

namespace {

using gemeinsam::json;

TEST(JsonSchreiber, PrettyFormExactly) {
    json j = json::object();
    j["leer_o"] = json::object();
    j["leer_a"] = json::array();
    j["text"] = std::string("\"\\/\b\t\n\f\r\x01\x1f\x7f ä€😀");
    j["zahlen"] = json::array({json(1), json(-2), json(std::uint64_t(18446744073709551615u)), json(1.0), json(0.1),
                               json(1e20), json(-0.0), json(5e-324)});
    j["verschachtelt"] = json::array({json::object({{"a", json::array({json(true), json(nullptr)})}})});
    EXPECT_EQ(gemeinsam::json_schoen(j),
              "{\n"
              "  \"leer_o\": {},\n"
              "  \"leer_a\": [],\n"
              "  \"text\": \"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f ä€😀\",\n"
              "  \"zahlen\": [\n"
              "    1,\n"
              "    -2,\n"
              "    18446744073709551615,\n"
              "    1.0,\n"
              "    0.1,\n"
              "    1e+20,\n"
              "    -0.0,\n"
              "    5e-324\n"
              "  ],\n"
              "  \"verschachtelt\": [\n"
              "    {\n"
              "      \"a\": [\n"
              "        true,\n"
              "        null\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}");
    // An empty object at the top stays "{}", with no line break inside.
    EXPECT_EQ(gemeinsam::json_schoen(json::object()), "{}");
}

// "1e2" is a double and comes back as "100.0". The large integer is kept as an integer, so it
// stays exact. The loop reads the written text again and checks both the kind and the value of
// each element.
TEST(JsonSchreiber, NumbersKeepTheirKindThroughAReadAndWrite) {
    std::string text = "[1.0,1,1e2,-0.0,0.30000000000000004,123456789012345678,1.7976931348623157e308]";
    auto gelesen = gemeinsam::json_lesen(text);
    ASSERT_TRUE(gelesen) << gelesen.fehler();
    EXPECT_EQ(gemeinsam::json_kompakt(*gelesen),
              "[1.0,1,100.0,-0.0,0.30000000000000004,123456789012345678,1.7976931348623157e+308]");
    auto wieder = gemeinsam::json_lesen(gemeinsam::json_kompakt(*gelesen));
    ASSERT_TRUE(wieder);
    for (std::size_t i = 0; i < gelesen->size(); ++i) {
        EXPECT_EQ((*wieder)[i].type(), (*gelesen)[i].type()) << i;
        EXPECT_EQ((*wieder)[i], (*gelesen)[i]) << i;
    }
}

// Keys are ordered by bytes: "B" (0x42) before "a" (0x61) and "b", and "ä", whose UTF-8 bytes are
// above 0x7f, comes last. Objects nested inside arrays are sorted as well.
TEST(JsonSchreiber, SortedCompactIsByteOrderAtEveryLevel) {
    auto j = gemeinsam::json_lesen(R"({"b":1,"B":2,"ä":3,"a":{"z":[{"y":1,"x":2}],"Z":0}})");
    ASSERT_TRUE(j);
    EXPECT_EQ(gemeinsam::json_kompakt(gemeinsam::json_sortiert(*j)),
              R"({"B":2,"a":{"Z":0,"z":[{"x":2,"y":1}]},"b":1,"ä":3})");
}

TEST(JsonSchreiber, AnyDepthIsWrittenWithoutRecursion) {
    // Deeper than any call stack would hold, one frame per level.
    constexpr std::size_t tiefe = 1000000;
    json wurzel = json::array();
    json* p = &wurzel;
    // emplace_back returns the new object. p moves to that object's inner array, so levels
    // alternate array and object for 999999 rounds. Each later append goes only into the newest
    // array, so the reference held by p stays valid.
    for (std::size_t i = 1; i < tiefe; ++i) p = &p->emplace_back(json::object({{"a", json::array()}}))["a"];
    std::string erwartet;
    for (std::size_t i = 1; i < tiefe; ++i) erwartet += "[{\"a\":";
    erwartet += "[]";
    for (std::size_t i = 1; i < tiefe; ++i) erwartet += "}]";
    EXPECT_EQ(gemeinsam::json_kompakt(wurzel), erwartet);
}

std::string verschachtelt(std::size_t tiefe) {
    // Builds depth n as n opening brackets followed by n closing ones.
    return std::string(tiefe, '[') + std::string(tiefe, ']');
}

TEST(JsonLeser, RefusesWhatIsNotExactlyOneValue) {
    struct Fall {
        char const* name;
        std::string text;
    };
    Fall const faelle[] = {
        {"leer", ""},
        {"nur Leerzeichen", "  \n "},
        {"Text danach", "{} x"},
        {"zwei Werte", "{}{}"},
        {"Byte-Order-Mark", "\xEF\xBB\xBF{}"},
        {"kein UTF-8 im Text", "{\"a\":\"\xff\"}"},
        {"kein UTF-8 ausserhalb", "{\"a\":1}\xC3"},
        {"ueberlange Kodierung", "{\"a\":\"\xC0\xAF\"}"},
        {"Zahl zu gross", "[1e400]"},
        {"offen", "{\"a\":"},
        {"Komma am Ende", "[1,]"},
        {"Kommentar", "{} // x"},
        {"zu tief", verschachtelt(128)},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        EXPECT_FALSE(gemeinsam::json_lesen(f.text));
    }
    // 127 nested arrays are accepted and 128 refused, so the limit lies between them. Whitespace
    // of all four JSON kinds is allowed around the value, but a byte-order mark is not.
    EXPECT_TRUE(gemeinsam::json_lesen(verschachtelt(127)));
    EXPECT_TRUE(gemeinsam::json_lesen(" \t\r\n{} \n"));
}

TEST(JsonLeser, KeysGivenTwiceFollowTheRule) {
    // The rule sees where the object is: only "a" at the top is refused.
    gemeinsam::DoppelRegel regel = [](std::span<gemeinsam::Stufe const> pfad, std::string_view k) {
        // The path is that of the object holding the repeated key, so it is empty only at the top.
        // Returning true refuses the text.
        return pfad.empty() && k == "a";
    };
    EXPECT_FALSE(gemeinsam::json_lesen(R"({"a":1,"a":2})", regel));
    auto innen = gemeinsam::json_lesen(R"({"a":{"a":1,"a":2},"b":[{"a":3,"a":4}],"c":1,"c":5})", regel);
    ASSERT_TRUE(innen) << innen.fehler();
    // Wherever a duplicate is allowed, the later value wins, at any depth and for "c" at the top
    // as well.
    EXPECT_EQ(innen->dump(), R"({"a":{"a":2},"b":[{"a":4}],"c":5})");

    std::vector<std::string> gesehen;
    gemeinsam::DoppelRegel merken = [&](std::span<gemeinsam::Stufe const> pfad, std::string_view k) {
        std::string s;
        // Object steps are rendered as ".key" and array steps as "[i]". The expected list shows
        // one call per repeated key, with the path ending at the enclosing object.
        for (auto const& st : pfad) s += st.ist_index ? "[" + std::to_string(st.index) + "]" : "." + st.schluessel;
        gesehen.push_back(s + ":" + std::string(k));
        return false;
    };
    ASSERT_TRUE(gemeinsam::json_lesen(R"({"x":[0,{"y":{"k":1,"k":2}}],"z":{"q":[],"q":[]}})", merken));
    EXPECT_EQ(gesehen, (std::vector<std::string>{".x[1].y:k", ".z:q"}));
}

}  // namespace
