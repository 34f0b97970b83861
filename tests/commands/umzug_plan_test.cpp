// A move whose plan cannot list the whole account folder, through the real
// switch command: it fails with the entry's text and nothing is given up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "gemeinsam/datei.h"
#include "gemeinsam/json.h"
#include "support/baum.h"
#include "support/ordner_fixture.h"

namespace {

namespace fs = std::filesystem;
using aufruf::json;

struct UmzugPlan : test::FrischesKonto {};

TEST_F(UmzugPlan, AnUnreadablePlanEntryFailsTheSwitchAndMarksNothingVerlassen) {
    starten();
    ASSERT_EQ(rufen("ordner_wurzel")["erreichbar"], true);
    test::schreiben(konto / "a.txt", "a");
    // An entry beyond the path limit: its metadata cannot be read, root or not.
    test::ZuLangerEintrag zu_lang(konto);
    auto marke_vorher = test::lesen(konto / ".lorvo-ordner.json");

    auto w = rufen("ordner_waehlen", {{"name", "Neu"}});
    auto a = rufen("ordner_wechseln", {{"token", w["token"]}, {"bestaetigt", "umzug"}});
    json erwartet = {{"ok", false}, {"abgebrochen", false}};
    erwartet["fehler"] = zu_lang.pfad().string() + ": " + gemeinsam::os_fehler(ENAMETOOLONG);
    erwartet["alt"] = konto.string();
    erwartet["papierkorb"] = false;
    EXPECT_EQ(a.dump(), erwartet.dump());
    EXPECT_EQ(test::lesen(konto / ".lorvo-ordner.json"), marke_vorher) << "the old folder was given up";
    EXPECT_FALSE(fs::exists(heim.konfig() / "ordner.json"));
}

}  // namespace
