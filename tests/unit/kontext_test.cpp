// The application context: policy, permissions and the asset scheme's lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <variant>

#include "lib/befehl.h"
#include "lib/kontext.h"

namespace {

// Built on first use and shared by every test here, instead of being rebuilt per test.
lib::Kontext const& kontext() {
    static lib::Kontext const k = lib::kontext_bauen();
    return k;
}

TEST(Kontext, PolicyHasTwelveDirectivesAndListsTheBridge) {
    auto const& k = kontext();
    // Twelve entries with twelve distinct names mean no directive appears twice.
    ASSERT_EQ(k.csp.size(), 12u);
    std::set<std::string> namen;
    for (auto const& [d, q] : k.csp) namen.insert(d);
    EXPECT_EQ(namen.size(), 12u);
    std::string kopf = lib::csp_kopf(k);
    EXPECT_NE(kopf.find("connect-src 'self' ipc: ipc://localhost data: blob: https://"), std::string::npos);
    EXPECT_NE(kopf.find("object-src 'none'"), std::string::npos);
    EXPECT_EQ(kopf.find("nonce"), std::string::npos);
}

TEST(Kontext, TwoPermissionsPerCommandAndTheGrant) {
    auto const& k = kontext();
    auto const n = lib::befehle().size();
    ASSERT_EQ(n, 27u);
    ASSERT_EQ(k.berechtigungen.size(), 2 * n);
    // A row's pair stands at its place in name order.
    std::size_t vor = 0;
    // Counts the names that sort before "ordner_aus_liste" in byte order. That count is its index
    // in name order, so its allow and deny pair sits at 2*vor and 2*vor+1.
    for (auto const& b : lib::befehle()) vor += std::string_view(b.name) < "ordner_aus_liste";
    EXPECT_EQ(k.berechtigungen[2 * vor].name, "allow-ordner-aus-liste");
    EXPECT_EQ(k.berechtigungen[2 * vor + 1].name, "deny-ordner-aus-liste");
    EXPECT_EQ(k.freigabe.size(), n + 2);  // and the shell's two event commands
    for (auto const& b : lib::befehle()) EXPECT_TRUE(lib::freigegeben(k, b.name)) << b.name;
    for (auto const& b : lib::befehle())
        EXPECT_TRUE(std::visit([](auto const& art) { return art.f != nullptr; }, b.art)) << b.name;
    // Grants match names exactly, so case and a trailing space both fail, and shell commands
    // outside the table are not granted.
    for (auto befehl : {"Ordner_liste", "ordner_liste ", "window_close", "event_emit", "dialog_open"})
        EXPECT_FALSE(lib::freigegeben(k, befehl)) << befehl;
}

// The grant follows the command table: every row has its pair of permissions,
// in name order, and only the rows and the shell's event commands are granted.
TEST(Kontext, PermissionsFollowTheCommandTable) {
    auto const& k = kontext();
    std::vector<std::string> zeilen;
    for (auto const& b : lib::befehle()) zeilen.emplace_back(b.name);
    std::sort(zeilen.begin(), zeilen.end());
    ASSERT_EQ(k.berechtigungen.size(), 2 * zeilen.size());
    for (std::size_t i = 0; i < zeilen.size(); ++i) {
        SCOPED_TRACE(zeilen[i]);
        std::string strich = zeilen[i];
        // Permission names use hyphens where command names have underscores.
        std::replace(strich.begin(), strich.end(), '_', '-');
        auto const& erlaubt = k.berechtigungen[2 * i];
        auto const& verboten = k.berechtigungen[2 * i + 1];
        EXPECT_EQ(erlaubt.name, "allow-" + strich);
        EXPECT_EQ(erlaubt.befehl, zeilen[i]);
        EXPECT_TRUE(erlaubt.erlauben);
        EXPECT_EQ(verboten.name, "deny-" + strich);
        EXPECT_EQ(verboten.befehl, zeilen[i]);
        EXPECT_FALSE(verboten.erlauben);
    }
    auto freigabe = zeilen;
    // The grant must equal the sorted command names plus exactly the two event commands.
    freigabe.insert(freigabe.end(), {"event_listen", "event_unlisten"});
    std::sort(freigabe.begin(), freigabe.end());
    EXPECT_EQ(k.freigabe, freigabe);
}

// Unknown paths and folder paths fall back to "/index.html", and a path without an extension
// reaches its ".html" page. Only HTML answers carry a CSP.
TEST(Kontext, LookupsAndFallbacks) {
    auto const& k = kontext();
    struct Fall {
        char const* pfad;
        char const* schluessel;
    } faelle[] = {
        {"/", "/index.html"},          {"", "/index.html"},
        {"/app.html", "/app.html"},    {"/app", "/app.html"},
        {"/js/desktop.js", "/js/desktop.js"}, {"/js/gibt-es-nicht.js", "/index.html"},
        {"/css/", "/index.html"},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.pfad);
        auto s = lib::seite_liefern(k, f.pfad);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->schluessel, f.schluessel);
        EXPECT_EQ(s->csp.has_value(), s->schluessel.ends_with(".html"));
        EXPECT_FALSE(s->bytes.empty());
    }
    auto js = lib::seite_liefern(k, "/js/desktop.js");
    EXPECT_EQ(js->mime, "text/javascript");
    EXPECT_NE(js->bytes.find("LorvoHuelle"), std::string::npos);  // decompressed, not Brotli
    // HTML pages carry exactly the header built from the context's policy.
    EXPECT_EQ(lib::seite_liefern(k, "/app.html")->csp, lib::csp_kopf(k));
}

}  // namespace
