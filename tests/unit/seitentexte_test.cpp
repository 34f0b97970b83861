// The page decides a few refusals itself and carries the host's texts for
// them; read from the pages as the host serves them, they must stay the
// host's letter for letter.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "gemeinsam/json.h"
#include "lib/kontext.h"
#include "ordner/befehle.h"
#include "ablage/fehler.h"

namespace {

std::string seite(char const* pfad) {
    auto s = lib::seite_liefern(lib::kontext_bauen(), pfad);
    EXPECT_TRUE(s && s->schluessel == pfad) << pfad;
    return s ? s->bytes : std::string();
}

// A double-quoted script string without escapes beyond JSON's is read as JSON.
std::string als_text(std::string const& literal) {
    auto j = gemeinsam::json_lesen(literal);
    EXPECT_TRUE(j && j->is_string()) << literal;
    return j && j->is_string() ? j->get<std::string>() : std::string();
}

constexpr char text_muster[] = R"("(?:[^"\\\n]|\\.)*")";

TEST(Seitentexte, TheFolderCapsuleCarriesTheHostsErrors) {
    std::map<std::string, ablage::Fehler> const host = {
        {"unbekannt", ablage::fehler::unbekannt()},
        {"nicht_gefunden", ablage::fehler::nicht_gefunden()},
        {"mehrdeutig", ablage::fehler::mehrdeutig()},
        {"ist_konto", ablage::fehler::ist_konto()},
    };
    std::string const js = seite("/js/ordner.js");
    std::string const t = text_muster;
    std::regex const aufruf(R"(fehler\(\s*()" + t + R"()\s*,\s*()" + t + R"()\s*,\s*()" + t + R"()\s*,?\s*\))");
    std::map<std::string, ablage::Fehler> seite;
    for (std::sregex_iterator it(js.begin(), js.end(), aufruf), ende; it != ende; ++it) {
        std::string code = als_text((*it)[1]);
        EXPECT_FALSE(seite.count(code)) << code;
        seite[code] = ablage::Fehler{{}, als_text((*it)[2]), als_text((*it)[3])};
    }
    // Every copy has its host error, and every one listed here is still copied.
    ASSERT_EQ(seite.size(), host.size());
    for (auto const& [code, f] : host) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(seite.count(code));
        EXPECT_EQ(f.code, code);
        EXPECT_EQ(seite.at(code).de, f.de);
        EXPECT_EQ(seite.at(code).en, f.en);
    }
}

TEST(Seitentexte, TheSeamCarriesTheSwitchText) {
    std::string const js = seite("/js/desktop.js");
    std::regex const konstante(std::string(R"(const GEWECHSELT = ()") + text_muster + ");");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(js, m, konstante));
    EXPECT_EQ(als_text(m[1]), ordner::text_gewechselt);
}

TEST(Seitentexte, TheSeamCarriesTheBuildsVersion) {
    std::string const js = seite("/js/desktop.js");
    EXPECT_EQ(js.find("@LORVO_"), std::string::npos) << "a value the asset map left out";
    std::regex const konstante(std::string(R"(const VERSION = ()") + text_muster + ");");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(js, m, konstante));
    std::string const version = lib::kontext_bauen().version;
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(als_text(m[1]), version);
}

}  // namespace
