// Display paths, default names and cloud kinds.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ordnerliste/ansicht.h"
#include "support/testschale.h"

namespace {

namespace fs = std::filesystem;
using ordnerliste::anzeige_pfad;
using ordnerliste::name_aus_pfad;
using ordnerliste::wolke_erkennen;

// The verbatim prefix is dropped only where a drive letter follows it. A UNC verbatim path keeps
// it whole, and the bare prefix alone displays as empty.
TEST(Anzeige, VerbatimPrefixOnlyForDrivePaths) {
    EXPECT_EQ(anzeige_pfad(R"(\\?\C:\Users\a\Kurs)"), R"(C:\Users\a\Kurs)");
    EXPECT_EQ(anzeige_pfad(R"(\\?\UNC\server\share\Kurs)"), R"(\\?\UNC\server\share\Kurs)");
    EXPECT_EQ(anzeige_pfad(R"(\\?\)"), "");
    EXPECT_EQ(anzeige_pfad("/home/a/Kurs"), "/home/a/Kurs");
    // A path byte that is not valid UTF-8 shows as the replacement character, which takes three
    // bytes.
    EXPECT_EQ(anzeige_pfad(fs::path("/home/a/\xff")), "/home/a/\xEF\xBF\xBD");
    EXPECT_EQ(anzeige_pfad(""), "");
}

// A trailing slash is ignored, and runs of blanks and tabs collapse to one space with the ends
// trimmed. A root, a ".." or an empty path gives no name.
TEST(NameAusPfad, LastComponentCleaned) {
    EXPECT_EQ(name_aus_pfad("/home/a/Kurs"), "Kurs");
    EXPECT_EQ(name_aus_pfad("/home/a/Kurs/"), "Kurs");
    EXPECT_EQ(name_aus_pfad("/home/a/  Analysis\t\tII "), "Analysis II");
    EXPECT_EQ(name_aus_pfad("/"), std::nullopt);
    EXPECT_EQ(name_aus_pfad("/home/.."), std::nullopt);
    EXPECT_EQ(name_aus_pfad(""), std::nullopt);
    // A name of 81 characters is past the limit and gives no name, while 80 still passes
    // unchanged.
    EXPECT_EQ(name_aus_pfad("/home/" + std::string(81, 'x')), std::nullopt);
    EXPECT_EQ(name_aus_pfad("/home/" + std::string(80, 'x')), std::string(80, 'x'));
}

// Each test gets its own home folder, canonicalised so that paths built from it compare as the
// code under test sees them.
struct Wolke : ::testing::Test {
    test::Heim heim;
    fs::path h;
    void SetUp() override {
        h = fs::canonical(heim.pfad());
        // These variables are cleared before each test, so values inherited from the caller's
        // environment cannot mark a path as cloud storage.
        for (char const* v : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) unsetenv(v);
    }
    // Only the one variable these tests set is removed afterwards.
    void TearDown() override { unsetenv("OneDriveCommercial"); }
};

// The kind comes from the folder directly below the profile, or directly below its cloud storage
// folder. An unknown name in the cloud storage folder, or that folder itself, still counts as a
// generic cloud.
TEST_F(Wolke, KindsBelowTheProfile) {
    fs::path cs = h / "Library" / "CloudStorage";
    struct Fall {
        fs::path pfad;
        std::optional<std::string> art;
    } faelle[] = {
        {h / "Library/Mobile Documents/com~apple~CloudDocs/Kurs", "icloud"},
        {cs / "GoogleDrive-anna@example.org/Meine Ablage/Kurs", "google"},
        {cs / "OneDrive-Persönlich/Kurs", "onedrive"},
        {cs / "Dropbox/Kurs", "dropbox"},
        {cs / "iCloud Drive/Kurs", "icloud"},
        {cs / "Box-Box/Kurs", "cloud"},
        {cs, "cloud"},
        {h / "Dropbox/Kurs", "dropbox"},
        {h / "dropbox/Kurs", std::nullopt},  // letter case counts
        {h / "OneDrive", "onedrive"},
        {h / "Google Drive/Kurs", "google"},
        {h / "iCloudDrive/Kurs", "icloud"},
        {h / "Nextcloud/Kurs", "cloud"},
        {h / "Dropbox2/Kurs", std::nullopt},
        {h / "Documents/Kurs", std::nullopt},
    };
    for (auto const& f : faelle) EXPECT_EQ(wolke_erkennen(f.pfad, h), f.art) << f.pfad;
    // Without a profile folder, no name below it can be matched.
    EXPECT_EQ(wolke_erkennen(h / "Dropbox/Kurs", std::nullopt), std::nullopt);
}

// A folder named by the environment counts wherever it lies, with or without a profile.
TEST_F(Wolke, OneDriveByEnvironmentAnywhere) {
    fs::path anders = h / "anderswo";
    fs::create_directories(anders / "Kurs");
    setenv("OneDriveCommercial", anders.c_str(), 1);
    EXPECT_EQ(wolke_erkennen(anders / "Kurs", std::nullopt), "onedrive");
    EXPECT_EQ(wolke_erkennen(anders / "Kurs", h), "onedrive");
    EXPECT_EQ(wolke_erkennen(h / "Kurs", h), std::nullopt);
    setenv("OneDriveCommercial", "", 1);  // empty: names no folder
    EXPECT_EQ(wolke_erkennen(anders / "Kurs", h), std::nullopt);
}

}  // namespace
