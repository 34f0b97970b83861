// The grant that the command scheme and the byte channel both apply: the main
// view, showing one of the app's own pages, and no address that only looks so.
#include "schale/gewaehrt.h"

#include <gtest/gtest.h>

namespace {

TEST(Gewaehrt, OnlyTheMainViewShowingAnOwnPageIsGranted) {
    int haupt = 0, andere = 0;
    struct Fall {
        void const* von;
        char const* adresse;
        bool gewaehrt;
    } faelle[] = {
        {&haupt, "lorvo://localhost/app.html", true},
        {&haupt, "lorvo://localhost/", true},
        {&haupt, "lorvo://localhost/einstellungen/index.html?x=1#y", true},
        {&andere, "lorvo://localhost/app.html", false},
        {nullptr, "lorvo://localhost/app.html", false},
        {&haupt, nullptr, false},
        {&haupt, "", false},
        {&haupt, "lorvo://localhost", false},
        {&haupt, "lorvo://localhost.evil/app.html", false},
        {&haupt, "lorvo://localhostx/app.html", false},
        {&haupt, "lorvo://localhost@evil/app.html", false},
        {&haupt, "lorvo://localhost:8080/app.html", false},
        {&haupt, "lorvo://evil/lorvo://localhost/", false},
        {&haupt, "https://localhost/app.html", false},
        {&haupt, "LORVO://LOCALHOST/app.html", false},
        {&haupt, "about:blank", false},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.adresse ? f.adresse : "(keine Adresse)");
        EXPECT_EQ(schale::eigene_seite_gewaehrt(f.von, &haupt, f.adresse), f.gewaehrt)
            << (f.von == &haupt ? "main view" : f.von ? "other view" : "no view");
    }
    // No main view yet: nothing is granted, not even a call without a view.
    EXPECT_FALSE(schale::eigene_seite_gewaehrt(nullptr, nullptr, "lorvo://localhost/app.html"));
}

}  // namespace
