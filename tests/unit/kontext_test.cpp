// The application context: policy, permissions and the asset scheme's lookups.
#include <gtest/gtest.h>

#include <set>

#include "lib/kontext.h"

namespace {

lib::Kontext const& kontext() {
    static lib::Kontext const k = lib::kontext_bauen();
    return k;
}

TEST(Kontext, PolicyHasTwelveDirectivesAndListsTheBridge) {
    auto const& k = kontext();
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
    ASSERT_EQ(lib::befehlsnamen().size(), 27u);
    ASSERT_EQ(k.berechtigungen.size(), 54u);
    EXPECT_EQ(k.berechtigungen[10].name, "allow-ordner-aus-liste");
    EXPECT_EQ(k.berechtigungen[11].name, "deny-ordner-aus-liste");
    EXPECT_EQ(k.freigabe.size(), 29u);
    for (auto befehl : lib::befehlsnamen()) EXPECT_TRUE(lib::freigegeben(k, befehl)) << befehl;
    for (auto befehl : {"Ordner_liste", "ordner_liste ", "window_close", "event_emit", "dialog_open"})
        EXPECT_FALSE(lib::freigegeben(k, befehl)) << befehl;
}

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
    EXPECT_EQ(lib::seite_liefern(k, "/app.html")->csp, lib::csp_kopf(k));
}

}  // namespace
