// Changes by a path: what each tells its caller when it did something and
// when there was nothing to do, and a write in place staying the same file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/baum.h"
#include "support/testschale.h"
#include "system/pfade.h"

namespace {

namespace fs = std::filesystem;

ino_t inode(fs::path const& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

// Callers take "false" as "there already" or "already gone" and go on: a
// folder that is there, or a file that is not, must never count as a failure.
TEST(Pfade, MadeOrAlreadyThereAndRemovedOrAlreadyGoneAreToldApart) {
    test::Heim tmp;
    fs::path const o = tmp.pfad() / "o";
    fs::path const tief = tmp.pfad() / "a" / "b" / "c";
    fs::create_directories(tmp.pfad() / "ziel");
    fs::create_directory_symlink(tmp.pfad() / "ziel", tmp.pfad() / "verweis");
    struct Fall {
        char const* was;
        std::function<gemeinsam::Ergebnis<bool>()> tun;
        bool erwartet;
    };
    Fall const faelle[] = {
        {"a new folder", [&] { return sys::ordner_erstellen(o); }, true},
        {"the same folder again", [&] { return sys::ordner_erstellen(o); }, false},
        {"a link to a folder", [&] { return sys::ordner_erstellen(tmp.pfad() / "verweis"); }, false},
        {"a folder with its parents", [&] { return sys::ordner_samt_eltern_erstellen(tief); }, true},
        {"the same folders again", [&] { return sys::ordner_samt_eltern_erstellen(tief); }, false},
        {"removing an empty folder", [&] { return sys::pfad_entfernen(o); }, true},
        {"removing it again", [&] { return sys::pfad_entfernen(o); }, false},
    };
    for (auto const& f : faelle) {
        auto r = f.tun();
        ASSERT_TRUE(r) << f.was << ": " << r.fehler();
        EXPECT_EQ(*r, f.erwartet) << f.was;
    }
    EXPECT_TRUE(fs::is_directory(tief));
    EXPECT_FALSE(fs::exists(o));
    EXPECT_TRUE(fs::is_directory(tmp.pfad() / "ziel")) << "the link's folder was touched";
}

// The log grows line by line; the snapshot is cut and written in the same
// file, so its inode stays, and a shorter text leaves nothing of the longer one.
TEST(Pfade, AppendingAddsAndWritingInPlaceKeepsTheFile) {
    test::Heim tmp;
    fs::path const log = tmp.pfad() / "log";
    ASSERT_TRUE(sys::anhaengen(log, "eins\n"));
    ASSERT_TRUE(sys::anhaengen(log, "zwei\n"));
    EXPECT_EQ(test::lesen(log), "eins\nzwei\n");

    fs::path const stand = tmp.pfad() / "stand.json";
    ASSERT_TRUE(sys::an_ort_schreiben(stand, "{\"lang\":\"viele Bytes\"}"));
    ino_t const vorher = inode(stand);
    ASSERT_TRUE(sys::an_ort_schreiben(stand, "{}"));
    EXPECT_EQ(test::lesen(stand), "{}");
    EXPECT_EQ(inode(stand), vorher) << "the snapshot was replaced, not written in place";
}

}  // namespace
