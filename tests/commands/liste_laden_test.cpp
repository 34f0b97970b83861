// The list load at set-up, through the real set-up procedure.
#include <gtest/gtest.h>

#include <fstream>

#include "gemeinsam/datei.h"
#include "gemeinsam/zeit.h"
#include "lib/start.h"
#include "ablage/liste.h"
#include "ablage/marke.h"
#include "ablage/wahl.h"
#include "support/baum.h"
#include "support/testschale.h"
#include "support/ablage.h"
#include "system/datei.h"

namespace {

using namespace ablage;
namespace fs = std::filesystem;

using test::lesen;

struct Laden : ::testing::Test {
    test::Heim heim;
    test::Testschale app;
    fs::path datei() { return heim.konfig() / "ordnerliste.json"; }
    void legen(std::string const& text) {
        fs::create_directories(heim.konfig());
        // Binary mode writes the text byte for byte, so the tests can compare the file they read
        // back against exactly what they put there.
        std::ofstream(datei(), std::ios::binary) << text;
    }
    // Runs the set-up; answers what it wrote to standard error.
    std::string einrichten() {
        testing::internal::CaptureStderr();
        // EXPECT rather than ASSERT: this function returns a string, and the captured standard
        // error must still be collected and returned when set-up fails.
        EXPECT_TRUE(lib::einrichten(app));
        return testing::internal::GetCapturedStderr();
    }
    Liste& liste() { return test::ablage_von(app).liste(); }
    // Compact JSON of the list the shell holds in memory, for comparing against an expected text
    // or against the file read back.
    std::string gehalten() { return gemeinsam::json_kompakt(liste_json(liste().liste())); }
    // Writes a marker file with status "liste" and the given id into the folder, creating the
    // folder first; set-up can then find a listed folder by its marker where the list's path no
    // longer points.
    static void markieren(fs::path const& ordner, std::string const& id) {
        fs::create_directories(ordner);
        std::ofstream(ordner / marken_name) << R"({"v":1,"status":"liste","am":1,"id":")" + id + R"("})";
    }
};

// With no file, set-up starts a list holding only the account entry at epoch 1 and writes it
// pretty-printed.
TEST_F(Laden, MissingFileStartsAFreshListAndWritesIt) {
    std::uint64_t vorher = gemeinsam::jetzt_ms();
    einrichten();
    std::uint64_t nachher = gemeinsam::jetzt_ms();
    EXPECT_EQ(liste().pfad(), datei());
    EXPECT_EQ(liste().epoche(), 1u);
    EXPECT_FALSE(liste().gewechselt());
    ASSERT_EQ(liste().liste().ordner.size(), 1u);
    std::uint64_t angelegt = liste().liste().ordner[0].angelegt;
    // `angelegt` is taken during set-up, so it can only be bounded by the clock readings on either
    // side of it.
    EXPECT_GE(angelegt, vorher);
    EXPECT_LE(angelegt, nachher);
    EXPECT_EQ(lesen(datei()), "{\n  \"v\": 1,\n  \"aktiv\": \"konto\",\n  \"ordner\": [\n    {\n      \"id\": \"konto\",\n"
                              "      \"art\": \"konto\",\n      \"angelegt\": " +
                                  std::to_string(angelegt) + "\n    }\n  ]\n}");
}

// Each case gets its own home and shell, so only that case's set-aside copy is in the
// configuration folder when it is counted.
TEST_F(Laden, UnreadableFileIsSetAsideAndReplaced) {
    struct Fall {
        char const* name;
        std::string inhalt;
    };
    // Whitespace only, a null `zusatz`, and a byte that is not UTF-8.
    Fall const faelle[] = {
        {"nur Leerzeichen", "   "},
        {"zusatz null", R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","zusatz":null}]})"},
        {"kein UTF-8", "{\"v\":1,\"aktiv\":\"\xff\",\"ordner\":[]}"},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        test::Heim eigen;
        test::Testschale schale;
        fs::path ziel = eigen.konfig() / "ordnerliste.json";
        fs::create_directories(eigen.konfig());
        std::ofstream(ziel, std::ios::binary) << f.inhalt;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(lib::einrichten(schale));
        std::string fehler = testing::internal::GetCapturedStderr();

        std::vector<fs::path> beiseite;
        for (auto& e : fs::directory_iterator(eigen.konfig()))
            if (e.path().filename().string().starts_with("ordnerliste.json.kaputt-")) beiseite.push_back(e.path());
        // Exactly one copy is set aside, holding the original bytes unchanged, and the error
        // output names that same path.
        ASSERT_EQ(beiseite.size(), 1u);
        EXPECT_EQ(lesen(beiseite[0]), f.inhalt);
        EXPECT_NE(fehler.find("Lorvo-Desktop: die Liste der Lorvo-Ordner war nicht lesbar — beiseitegelegt als " +
                              beiseite[0].string() + "\n"),
                  std::string::npos)
            << fehler;
        // The replacement file must parse and equal the list in memory, so file and shell agree
        // after the reset.
        auto neu = liste_parsen(lesen(ziel));
        ASSERT_TRUE(neu);
        EXPECT_EQ(neu->ordner.size(), 1u);
        EXPECT_EQ(*neu, test::ablage_von(schale).liste().liste());
    }
}

TEST_F(Laden, WrittenBackOnlyWhenNormalisationChangedIt) {
    std::string const sauber = R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":7}]})";
    legen(sauber);
    // A list already in normal form is neither reported nor rewritten: its compact text is still
    // on disk afterwards.
    EXPECT_EQ(einrichten().find("Lorvo-Desktop: die Liste"), std::string::npos);
    EXPECT_EQ(lesen(datei()), sauber);  // the compact text stays: nothing was written

    test::Heim zwei;
    test::Testschale schale;
    fs::create_directories(zwei.konfig());
    // Version 2 is normalised to version 1, which changes the list, so the file is written back in
    // the pretty form.
    std::ofstream(zwei.konfig() / "ordnerliste.json") << R"({"v":2,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":7}]})";
    ASSERT_TRUE(lib::einrichten(schale));
    EXPECT_EQ(lesen(zwei.konfig() / "ordnerliste.json"),
              "{\n  \"v\": 1,\n  \"aktiv\": \"konto\",\n  \"ordner\": [\n    {\n      \"id\": \"konto\",\n"
              "      \"art\": \"konto\",\n      \"angelegt\": 7\n    }\n  ]\n}");
}

// A `zusatz` nested past what the reader takes costs that `zusatz`, not the list.
TEST_F(Laden, TooDeepZusatzIsDroppedAndTheListKept) {
    std::string tief;
    // 200 nested objects, deeper than the reader accepts.
    for (int i = 0; i < 200; ++i) tief += R"({"a":)";
    tief += "1" + std::string(200, '}');
    fs::path a = heim.pfad() / "A", b = heim.pfad() / "B";
    markieren(a, "oaaaaaaaaaa");
    markieren(b, "obbbbbbbbbb");
    legen(R"({"v":1,"aktiv":"oaaaaaaaaaa","ordner":[{"id":"konto","art":"konto","angelegt":7},)"
          R"({"id":"oaaaaaaaaaa","art":"lokal","name":"A","pfad":")" + a.string() + R"(","angelegt":8,"zusatz":)" + tief +
          R"(},{"id":"obbbbbbbbbb","art":"lokal","name":"B","pfad":")" + b.string() +
          R"(","angelegt":9,"zusatz":{"k":[1]}}]})");
    // Empty error output: the list was not set aside, only A's `zusatz` was dropped, while B's
    // shallow `zusatz` stays.
    EXPECT_EQ(einrichten(), "");
    EXPECT_EQ(gehalten(), R"({"v":1,"aktiv":"oaaaaaaaaaa","ordner":[{"id":"konto","art":"konto","angelegt":7},)"
                          R"({"id":"oaaaaaaaaaa","art":"lokal","name":"A","pfad":")" + a.string() +
                              R"(","angelegt":8},{"id":"obbbbbbbbbb","art":"lokal","name":"B","pfad":")" + b.string() +
                              R"(","angelegt":9,"zusatz":{"k":[1]}}]})");
    // Written back without it.
    EXPECT_EQ(gemeinsam::json_kompakt(*gemeinsam::json_lesen(lesen(datei()))), gehalten());
    // The same too deep in an entry's other data still makes the file unreadable.
    test::Heim zwei;
    test::Testschale schale;
    fs::create_directories(zwei.konfig());
    // Here the same nesting sits in field "x" of the account entry rather than in `zusatz`, so the
    // whole file is set aside.
    std::ofstream(zwei.konfig() / "ordnerliste.json")
        << R"({"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":7,"x":)" + tief + "}]}";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(lib::einrichten(schale));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("beiseitegelegt"), std::string::npos);
}

TEST_F(Laden, OpenFolderRenamedInItsParentIsFollowed) {
    // Canonical so the expected path matches the form in which set-up stores the path it followed.
    fs::path oben = fs::canonical(heim.pfad()) / "Kurse";
    markieren(oben / "Mathe neu", "o0123456789");
    // The list still names "Mathe", but only "Mathe neu" exists beside it and carries the same id;
    // set-up takes that folder, keeps it active and writes the new path back.
    legen(R"({"v":1,"aktiv":"o0123456789","ordner":[{"id":"konto","art":"konto","angelegt":1},)"
          R"({"id":"o0123456789","art":"lokal","name":"Mathe","pfad":")" +
          (oben / "Mathe").string() + R"(","angelegt":2}]})");
    einrichten();
    EXPECT_EQ(liste().liste().aktiv, "o0123456789");
    EXPECT_EQ(liste().liste().ordner.at(1).pfad, (oben / "Mathe neu").string());
    EXPECT_EQ(*liste_parsen(lesen(datei())), liste().liste());
}

// A local folder placed inside Documents/Lorvo loses its active place to the account entry; both
// entries stay in the list.
TEST_F(Laden, OpenFolderInsideTheAccountFolderGivesWayToIt) {
    fs::path innen = fs::canonical(heim.pfad()) / "Documents" / "Lorvo" / "Mathe";
    markieren(innen, "o0123456789");
    legen(R"({"v":1,"aktiv":"o0123456789","ordner":[{"id":"konto","art":"konto","angelegt":1},)"
          R"({"id":"o0123456789","art":"lokal","name":"Mathe","pfad":")" +
          innen.string() + R"(","angelegt":2}]})");
    einrichten();
    EXPECT_EQ(liste().liste().aktiv, "konto");
    EXPECT_EQ(liste().liste().ordner.size(), 2u);
    EXPECT_EQ(liste_parsen(lesen(datei()))->aktiv, "konto");
}

// Without HOME and XDG_CONFIG_HOME there is no configuration path: the list exists only in memory,
// nothing is created on disk, and the main window still opens.
TEST_F(Laden, WithoutConfigurationFolderNothingIsWritten) {
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    einrichten();
    EXPECT_EQ(liste().pfad(), std::nullopt);
    EXPECT_EQ(liste().liste().ordner.size(), 1u);
    EXPECT_EQ(test::ablage_von(app).wahl().konfig_pfad(), std::nullopt);
    EXPECT_FALSE(fs::exists(heim.konfig()));
    EXPECT_TRUE(app.hauptfenster());  // the window still opens
}

}  // namespace
