// Which addresses stay in the window, which go to the system, which go nowhere:
// the main window's hooks as the set-up installs them, and extern_oeffnen.
#include <gtest/gtest.h>

#include "lib/kontext.h"
#include "lib/start.h"
#include "support/testschale.h"

namespace {

// The backend host is a build setting; the policy names it.
std::string backend_host() {
    for (auto const& [direktive, quellen] : lib::kontext_bauen().csp)
        if (direktive == "frame-src") return quellen.substr(quellen.rfind("https://") + 8);
    return "";
}

constexpr char const* kein = "";
constexpr char const* verboten = "Diese Adresse öffnet Lorvo nicht";
constexpr char const* parserfehler = "(parser)";

TEST(Navigation, AddressTable) {
    std::string const b = backend_host();
    ASSERT_FALSE(b.empty());
    struct Fall {
        std::string adresse;
        bool bleibt;           // the navigation hook lets the view go there
        std::string geoeffnet;  // what the hooks hand to the system ("" for nothing)
        std::string extern_;   // what extern_oeffnen opens, or its rejection
    };
    std::vector<Fall> const faelle = {
        {"https://example.org/a?b#c", false, "https://example.org/a?b#c", "https://example.org/a?b#c"},
        {"HTTPS://ExAmple.ORG:443/x/../y", false, "https://example.org/y", "https://example.org/y"},
        {"https://b\xC3\xBC" "cher.de/", false, "https://xn--bcher-kva.de/", "https://xn--bcher-kva.de/"},
        {"mailto:jemand@example.org?subject=Hallo", false, "mailto:jemand@example.org?subject=Hallo",
         "mailto:jemand@example.org?subject=Hallo"},
        {"MAILTO:jemand@example.org", false, "mailto:jemand@example.org", "mailto:jemand@example.org"},
        {"http://localhost/app.html", false, "http://localhost/app.html", "http://localhost/app.html"},
        {"https://" + b + ":8443/pfad?x=1", true, kein, "https://" + b + ":8443/pfad?x=1"},
        {"http://" + b + "/", true, kein, "http://" + b + "/"},
        {"https://NUTZER@" + std::string(1, char(std::toupper(b[0]))) + b.substr(1) + "/", true, kein,
         "https://NUTZER@" + b + "/"},
        {"https://" + b + ".example.org/", false, "https://" + b + ".example.org/",
         "https://" + b + ".example.org/"},
        {"lorvo://localhost/app.html", true, kein, verboten},
        {"lorvo://localhost:9/x", true, kein, verboten},
        {"lorvo://LOCALHOST/app.html", false, kein, verboten},
        {"lorvo://andere/app.html", false, kein, verboten},
        {"about:blank", true, kein, verboten},
        {"blob:lorvo://localhost/1f2e", true, kein, verboten},
        {"data:text/html,hallo", true, kein, verboten},
        {"file:///etc/passwd", false, kein, verboten},
        {"ftp://example.org/x", false, kein, verboten},
        {"javascript:alert(1)", false, kein, verboten},
        {"ipc://localhost/ordner_liste", false, kein, verboten},
        {"example.org", false, kein, parserfehler},
        {"https://exa%2Fmple.org/", false, kein, parserfehler},
        // A web address must name a host.
        {"https://", false, kein, verboten},
        {"http:", false, kein, verboten},
        // The page's parser reads these with the host after the slashes it
        // left out or doubled, and so does the reader.
        {"https:///x", false, "https://x/", "https://x/"},
        {"HTTP:/x", false, "http://x/", "http://x/"},
        // Ordinary links as the page's parser reads them.
        {"https://example.org/rabatt?q=100%", false, "https://example.org/rabatt?q=100%25",
         "https://example.org/rabatt?q=100%25"},
        {"https://example.org/a%zz", false, "https://example.org/a%25zz", "https://example.org/a%25zz"},
        {" https://example.org/x\n", false, "https://example.org/x", "https://example.org/x"},
        {"https:example.org/pfad", false, "https://example.org/pfad", "https://example.org/pfad"},
        {"https:" + b + "/x", true, kein, "https://" + b + "/x"},
        {"https://" + b + "\\@example.org/", true, kein, "https://" + b + "/@example.org/"},
        {"mailto:rabatt%@example.org", false, "mailto:rabatt%25@example.org", "mailto:rabatt%25@example.org"},
        {"https://example.org/a\tb", false, kein, parserfehler},
        {"https://exa mple.org/", false, kein, parserfehler},
        {"ftp:example.org/x", false, kein, verboten},
        {" javascript:alert(1)", false, kein, verboten},
    };

    test::Heim heim;
    test::Testschale app;
    ASSERT_TRUE(lib::einrichten(app).ok());
    auto fenster = app.hauptfenster();
    ASSERT_TRUE(fenster && fenster->navigation && fenster->neues_fenster);
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.adresse);
        std::vector<std::string> const nichts, erwartet = f.geoeffnet.empty() ? nichts : std::vector{f.geoeffnet};
        auto vorher = app.geoeffnet().size();
        auto neu = [&] {
            auto alle = app.geoeffnet();
            return std::vector<std::string>(alle.begin() + static_cast<long>(vorher), alle.end());
        };

        EXPECT_EQ(fenster->navigation(app, f.adresse), f.bleibt);
        EXPECT_EQ(neu(), erwartet);
        vorher = app.geoeffnet().size();
        fenster->neues_fenster(app, f.adresse);
        EXPECT_EQ(neu(), erwartet);  // and no window: the shell has no way to make one

        vorher = app.geoeffnet().size();
        auto r = app.rufen("extern_oeffnen", {{"url", f.adresse}});
        if (f.extern_ == verboten) {
            EXPECT_EQ(test::als_ablehnung(r), verboten);
        } else if (f.extern_ == parserfehler) {
            std::string t = test::als_ablehnung(r);
            EXPECT_FALSE(t.empty());
            EXPECT_NE(t, verboten);
        } else {
            EXPECT_EQ(test::als_json(r), nullptr);
            EXPECT_EQ(neu(), std::vector{f.extern_});
            continue;
        }
        EXPECT_EQ(neu(), nichts);
    }
}

TEST(Navigation, OpenerFailures) {
    test::Heim heim;
    test::Testschale app;
    ASSERT_TRUE(lib::einrichten(app).ok());
    app.oeffnen_scheitert("Kein Programm für https");
    auto fenster = app.hauptfenster();
    // The hooks ignore it; the command passes the opener's text on.
    EXPECT_FALSE(fenster->navigation(app, "https://example.org/"));
    fenster->neues_fenster(app, "https://example.org/");
    EXPECT_EQ(test::als_ablehnung(app.rufen("extern_oeffnen", {{"url", "https://example.org/"}})),
              "Kein Programm für https");
    EXPECT_FALSE(test::als_ablehnung(app.rufen("extern_oeffnen", aufruf::json::object())).empty());
    EXPECT_FALSE(test::als_ablehnung(app.rufen("extern_oeffnen", {{"url", 5}})).empty());
}

}  // namespace
