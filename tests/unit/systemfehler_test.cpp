// A refusal of the system keeps its error number on its way up, beside the
// text it is shown with, whichever service it came through.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ablage/konto.h"
#include "ordner/pfad.h"
#include "ordnerwahl/umzug.h"
#include "support/baum.h"
#include "support/testschale.h"
#include "system/beobachtung.h"
#include "system/ersetzen.h"
#include "system/papierkorb.h"
#include "system/pfade.h"

namespace {

namespace fs = std::filesystem;

TEST(Systemfehler, ARefusalOfTheSystemKeepsItsNumber) {
    test::Heim tmp;
    fs::path const fehlt = tmp.pfad() / "fehlt";
    fs::path const datei = tmp.pfad() / "datei";
    // The plain file "datei" makes every path below it fail with ENOTDIR, and a folder made at its
    // own place fail with EEXIST.
    std::ofstream(datei) << "x";
    // A move's old folder whose walk meets a name past the path limit, and
    // one holding a folder, for a move into a place below a file.
    fs::path const zu_lang_alt = tmp.pfad() / "zu-lang";
    // Its pfad() opens the expected text of the ENAMETOOLONG case below.
    test::ZuLangerEintrag zu_lang(zu_lang_alt);
    fs::path const mit_ordner = tmp.pfad() / "mit-ordner";
    // The folder "sub" keeps mit_ordner from being empty, so removing it gives ENOTEMPTY, and the
    // move into datei/neu fails when it makes datei/neu/sub.
    fs::create_directories(mit_ordner / "sub");
    test::Testschale schale;
    // This cancel flag is never raised, so a move ends only on the system's refusal and never as
    // cancelled.
    std::atomic<bool> const nie{false};
    auto umzug = [&](fs::path const& alt, fs::path const& neu) {
        return ordnerwahl::umzug_ausfuehren(schale, nie, alt, neu);
    };
    struct Fall {
        char const* was;
        // The call runs only when the loop reaches its case, and it returns that case's failure.
        std::function<gemeinsam::Fehlschlag()> versuch;
        // The error number the failure must keep.
        int os;
        std::string vorn;  // how the text begins
    };
    // A result that succeeds against expectation is recorded as a test failure and yields a
    // default Fehlschlag, so the checks below fail on it instead of reading a failure that is not
    // there.
    auto fehlschlag_von = [](auto const& r) {
        EXPECT_FALSE(r);
        return r ? gemeinsam::Fehlschlag{} : r.fehlschlag();
    };
    Fall const faelle[] = {
        {"a path below a root that is gone", [&] { return fehlschlag_von(ordner::pfad_aufloesen(fehlt, "a")); },
         ENOENT, ""},
        {"trash of a missing item", [&] { return fehlschlag_von(sys::in_papierkorb(fehlt)); }, ENOENT,
         "Papierkorb: "},
        {"trash below a missing folder", [&] { return fehlschlag_von(sys::in_papierkorb(fehlt / "x")); },
         ENOENT, "Papierkorb: "},
        {"watcher of a missing folder",
         [&] { return fehlschlag_von(sys::Verzeichniswaechter::starten(fehlt, [](sys::Aenderung) {})); },
         ENOENT, ""},
        {"setting aside a missing file", [&] { return fehlschlag_von(sys::beiseitelegen(fehlt, 1)); },
         ENOENT, ""},
        {"account folder below a file", [&] { return fehlschlag_von(ablage::ordner_anlegen(datei / "neu")); },
         ENOTDIR, "Ordner "},
        {"host's file below a file",
         [&] { return fehlschlag_von(sys::atomar_schreiben_bytes(datei / "neu" / "x.json", "{}")); }, ENOTDIR,
         ""},
        {"a folder where a file is", [&] { return fehlschlag_von(sys::ordner_erstellen(datei)); }, EEXIST,
         ""},
        {"a folder with its parents below a file",
         [&] { return fehlschlag_von(sys::ordner_samt_eltern_erstellen(datei / "a" / "b")); }, ENOTDIR, ""},
        {"removing a folder that holds something",
         [&] { return fehlschlag_von(sys::pfad_entfernen(mit_ordner)); }, ENOTEMPTY, ""},
        {"appending below a file", [&] { return fehlschlag_von(sys::anhaengen(datei / "log", "x")); },
         ENOTDIR, ""},
        {"writing in place below a file",
         [&] { return fehlschlag_von(sys::an_ort_schreiben(datei / "j", "x")); }, ENOTDIR, ""},
        {"the move's walk meeting a name past the path limit",
         [&] { return fehlschlag_von(umzug(zu_lang_alt, tmp.pfad() / "ziel")); }, ENAMETOOLONG,
         zu_lang.pfad().string() + ": "},
        {"the move making a folder below a file",
         [&] { return fehlschlag_von(umzug(mit_ordner, datei / "neu")); }, ENOTDIR,
         (datei / "neu" / "sub").string() + ": "},
    };
    for (auto const& f : faelle) {
        // Here `fs` names the failure and hides the filesystem alias for the rest of the loop
        // body.
        auto fs = f.versuch();
        EXPECT_EQ(fs.os, f.os) << f.was << ": " << fs.text;
        // rfind with position 0 returns 0 only when the text starts with vorn; an empty vorn
        // matches every text.
        EXPECT_EQ(fs.text.rfind(f.vorn, 0), 0u) << f.was << ": " << fs.text;
        // The same number must also appear in the shown text as "(os error N)", for example "(os
        // error 2)" for ENOENT on Linux.
        EXPECT_NE(fs.text.find("(os error " + std::to_string(f.os) + ")"), std::string::npos)
            << f.was << ": " << fs.text;
    }
}

}  // namespace
