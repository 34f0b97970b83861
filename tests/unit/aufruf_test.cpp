// Argument decoding and the raw-body headers as the command bridge reads them.
#include <gtest/gtest.h>

#include "aufruf/aufruf.h"
#include "ordner/argumente.h"
#include "support/testschale.h"

namespace {

using aufruf::Aufruf;
using aufruf::json;

// Every call in these tests goes to one command name, which the error texts are then checked to
// mention.
Aufruf json_aufruf(json argumente) {
    Aufruf a;
    a.name = "ordner_stat";
    a.argumente = std::move(argumente);
    return a;
}

TEST(Argumente, OptionalNullExtraKeysAndWrongTypes) {
    auto a = json_aufruf({{"path", "x/y"}, {"epoche", nullptr}, {"unbekannt", 1}});
    aufruf::Argumente args(a);
    EXPECT_EQ(*args.text("path"), "x/y");
    EXPECT_FALSE(ordner::epoche_lesen(args)->has_value());  // null counts as absent
    // A key that was never given reads as absent, not as an error.
    EXPECT_FALSE(args.text_opt("name")->has_value());

    auto b = json_aufruf({{"path", 5}, {"recursive", "ja"}});
    aufruf::Argumente falsch(b);
    // A number where text is expected, a string where a bool is expected, and a missing required
    // key all fail.
    for (auto fehler : {falsch.text("path").ok(), falsch.bool_opt("recursive").ok(), falsch.text("fehlt").ok()})
        EXPECT_FALSE(fehler);
    // The failure text names both the command and the argument.
    EXPECT_NE(falsch.text("path").fehler().find("ordner_stat"), std::string::npos);
    EXPECT_NE(falsch.text("path").fehler().find("path"), std::string::npos);
}

TEST(Argumente, RawBodyToAJsonCommandIsRefused) {
    Aufruf a;
    a.name = "ordner_stat";
    // A raw body in place of JSON arguments makes the whole argument set invalid, so even reading
    // a named key fails.
    a.roh = "bytes";
    aufruf::Argumente args(a);
    EXPECT_FALSE(args.gueltig());
    EXPECT_FALSE(args.text("path").ok());
}

TEST(Argumente, NrMustBeANonNegativeWholeNumber) {
    struct Fall {
        json wert;
        std::optional<std::uint64_t> erwartet;
    } faelle[] = {
        {0, 0u},        {1, 1u},       {json(1.0), 1u}, {json(1.5), {}}, {-1, {}},
        {"1", {}},      {true, {}},    {nullptr, {}},   {json(18446744073709551615ull), 18446744073709551615ull},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.wert.dump());
        auto a = json_aufruf({{"nr", f.wert}});
        // Each case builds its own call, so one value is read at a time.
        auto nr = aufruf::Argumente(a).ganzzahl("nr");
        ASSERT_EQ(nr.ok(), f.erwartet.has_value());
        if (f.erwartet) {
            EXPECT_EQ(*nr, *f.erwartet);
        }
    }
}

TEST(Kopf, TextValueTestAndPercentDecoding) {
    struct Fall {
        std::string roh;
        std::optional<std::string> erwartet;
    } faelle[] = {
        {"Notiz%20%C3%A4.md", "Notiz ä.md"},
        {"a%2Fb", "a/b"},
        {"100%", "100%"},              // '%' without two hex digits stays
        {"%zz%4", "%zz%4"},
        {"%FF", "\xEF\xBF\xBD"},      // invalid UTF-8 becomes U+FFFD
        {"tab\there", "tab\there"},
        {"Notiz \xC3\xA4", std::nullopt},  // raw UTF-8 fails the header value test
        {"zeile\n", std::nullopt},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.roh);
        Aufruf a;
        // Raw non-ASCII bytes and a newline fail the value test before any decoding; a tab passes.
        // Percent escapes are decoded only after the test succeeds.
        a.kopf["x-lorvo-name"] = f.roh;
        EXPECT_EQ(aufruf::kopf_text(a, "x-lorvo-name"), f.erwartet);
    }
    // A call without the header yields nothing.
    EXPECT_EQ(aufruf::kopf_text(Aufruf{}, "x-lorvo-name"), std::nullopt);
}

TEST(Kopf, EpochNumber) {
    struct Fall {
        std::string roh;
        std::optional<std::uint64_t> erwartet;
    } faelle[] = {
        {"5", 5u},    {" 7\t", 7u}, {"+3", 3u},  {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", {}}, {"-1", {}}, {"1.0", {}}, {"", {}}, {"+", {}}, {"0x10", {}},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.roh);
        Aufruf a;
        // Blanks around the digits and a leading plus are accepted. One past the 64-bit maximum, a
        // minus sign, a fraction, an empty value, a bare plus and hex notation all fail.
        a.kopf["x-lorvo-epoche"] = f.roh;
        EXPECT_EQ(aufruf::kopf_zahl(a, "x-lorvo-epoche"), f.erwartet);
    }
}

TEST(Verteilen, NamesMatchExactly) {
    test::Heim heim;
    test::Testschale app;
    // Dispatch compares names byte for byte, so a different letter case, a trailing blank, a dash
    // for the underscore and the empty name are all unknown. Each one is refused with a message
    // naming it.
    for (auto name : {"Beenden_bereit", "beenden_bereit ", "beenden-bereit", "", "event_listen"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::als_ablehnung(app.rufen(name, {{"nr", 1}})), std::string("unbekannter Befehl ") + name);
    }
}

}  // namespace
