// The account's folder: default, chosen, created with a fresh marker.
#include <gtest/gtest.h>

#include <fstream>

#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"
#include "ablage/marke.h"
#include "ablage/pfad.h"
#include "ablage/konto.h"
#include "support/testschale.h"

namespace {

using namespace ablage;
namespace fs = std::filesystem;
using ablage::marken_name;

// Tests where the account folder comes from and how it is made ready. The fixture holds a
// temporary home, a test shell and a Wahl kept in ordner.json under the home's config folder,
// starting from a default Konfig. waehlen stores a root through Wahl::aendern, so each test can
// switch between the default (Lorvo under the home's documents) and a chosen path before calling
// kontoordner_pfad or kontoordner_bereit. A missing default is created with a fresh marker, while
// a chosen folder is only checked, and marke_lesen reads back which marker fields were written.
struct Konto : ::testing::Test {
    test::Heim heim;
    test::Testschale app;
    std::shared_ptr<Wahl> wahl = std::make_shared<Wahl>(heim.konfig() / "ordner.json", Konfig{});
    fs::path vorgabe() { return heim.dokumente() / "Lorvo"; }
    void waehlen(std::string wurzel) {
        // The lambda edits the Konfig in place and reports success with gemeinsam::erfolg; an
        // ASSERT in a void helper ends only the helper, not the calling test.
        ASSERT_TRUE(wahl->aendern([&](Konfig& k) {
            k.wurzel = std::move(wurzel);
            return gemeinsam::erfolg();
        }));
    }
};

TEST_F(Konto, DefaultFolderIsCreatedWithAFreshMarker) {
    EXPECT_EQ(*vorgabe_ordner(app), vorgabe());
    EXPECT_EQ(*kontoordner_pfad(*wahl, app), vorgabe());
    // Taken before the folder is made: angelegt is compared in milliseconds and am against vorher
    // / 1000, so for vorher 1700000000123 am must be at least 1700000000.
    std::uint64_t vorher = gemeinsam::jetzt_ms();
    auto bereit = kontoordner_bereit(*wahl, app);
    ASSERT_TRUE(bereit) << bereit.fehler();
    // Making ready returns the canonical form of the path, while kontoordner_pfad above gives it
    // unresolved.
    EXPECT_EQ(*bereit, fs::canonical(vorgabe()));
    auto m = ablage::marke_lesen(vorgabe());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->v, 1u);
    EXPECT_EQ(m->status, "aktiv");
    EXPECT_EQ(m->id, std::nullopt);
    EXPECT_EQ(m->von, std::nullopt);
    ASSERT_TRUE(m->angelegt);
    EXPECT_GE(*m->angelegt, vorher);
    EXPECT_GE(m->am, vorher / 1000);
}

TEST_F(Konto, ExistingDefaultWithoutMarkerStaysAsItIs) {
    fs::create_directories(vorgabe());
    // An existing default without a marker is accepted, and no marker is added to it afterwards.
    EXPECT_EQ(*kontoordner_bereit(*wahl, app), fs::canonical(vorgabe()));
    EXPECT_FALSE(fs::exists(vorgabe() / marken_name));
}

TEST_F(Konto, SomethingElseWhereTheFolderBelongs) {
    fs::create_directories(heim.dokumente());
    std::ofstream(vorgabe()) << "datei";
    // A regular file at the default's place makes kontoordner_bereit fail with a text naming that
    // path.
    EXPECT_EQ(kontoordner_bereit(*wahl, app).fehler(), "Ordner " + vorgabe().string() + " nicht anlegbar: dort liegt eine Datei");
    fs::remove(vorgabe());
    // A broken link counts as something there too.
    fs::create_symlink(heim.pfad() / "nirgends", vorgabe());
    // Creating over the dangling link yields false rather than an error, and the link's target is
    // never created by it.
    EXPECT_EQ(*ordner_erzeugen(vorgabe(), true), false);
    EXPECT_FALSE(kontoordner_bereit(*wahl, app));
    EXPECT_FALSE(fs::exists(heim.pfad() / "nirgends"));
}

TEST_F(Konto, ChosenFolderIsCheckedNeverReplaced) {
    // A chosen folder that does not exist is an error, and the default is not created in its
    // place.
    waehlen("/nirgends/Kurs");
    EXPECT_EQ(*kontoordner_pfad(*wahl, app), "/nirgends/Kurs");
    EXPECT_EQ(kontoordner_bereit(*wahl, app).fehler(), "Der gewählte Ordner ist nicht erreichbar: /nirgends/Kurs");
    EXPECT_FALSE(fs::exists(vorgabe()));

    fs::path ohne = heim.pfad() / "Ohne Marke";
    fs::create_directories(ohne);
    waehlen(ohne.string());
    EXPECT_EQ(kontoordner_bereit(*wahl, app).fehler(),
              "Der gewählte Ordner ist nicht erreichbar (Lorvos Marke fehlt): " + ohne.string());
    // A link in its place is no marker, as for the marker reader.
    fs::path anderswo = heim.pfad() / "anderswo.json";
    std::ofstream(anderswo) << R"({"v":1,"status":"aktiv","am":1})";
    // Valid marker JSON behind a link still leaves the folder without a marker.
    fs::create_symlink(anderswo, ohne / marken_name);
    EXPECT_EQ(kontoordner_bereit(*wahl, app).fehler(),
              "Der gewählte Ordner ist nicht erreichbar (Lorvos Marke fehlt): " + ohne.string());
    fs::remove(ohne / marken_name);
    std::ofstream(ohne / marken_name) << "kein JSON";  // only its presence counts
    // With a real marker file present, even unparseable content makes the folder ready.
    EXPECT_EQ(*kontoordner_bereit(*wahl, app), fs::canonical(ohne));

    // Empty, whitespace-only and ideographic-space roots all count as no choice, so the path falls
    // back to the default.
    for (char const* leer : {"", "  \t", "\u3000"}) {
        waehlen(leer);
        EXPECT_EQ(gewaehlt_lesen(*wahl), std::nullopt);
        EXPECT_EQ(*kontoordner_pfad(*wahl, app), vorgabe());
    }
    waehlen(" /mit/Rand ");
    // A root that is not blank is kept with its surrounding spaces untrimmed.
    EXPECT_EQ(gewaehlt_lesen(*wahl), fs::path(" /mit/Rand "));
}

TEST_F(Konto, MarkerSetKeepsCreationTimeDropsId) {
    fs::path ordner = heim.pfad() / "Kurs";
    fs::create_directories(ordner);
    std::ofstream(ordner / marken_name) << R"({"v":1,"status":"liste","am":1,"id":"o0123456789","angelegt":42})";
    ASSERT_TRUE(marke_setzen(ordner, "verlassen", std::nullopt, fs::path("/neu/Ort")));
    auto m = ablage::marke_lesen(ordner);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, "verlassen");
    EXPECT_EQ(m->nach, "/neu/Ort");
    EXPECT_EQ(m->von, std::nullopt);
    EXPECT_EQ(m->id, std::nullopt);
    EXPECT_EQ(m->angelegt, 42u);
    std::ofstream(ordner / marken_name) << "kaputt";
    ASSERT_TRUE(marke_setzen(ordner, "aktiv", std::nullopt, std::nullopt));
    EXPECT_EQ(ablage::marke_lesen(ordner)->angelegt, std::nullopt);
}

}  // namespace
