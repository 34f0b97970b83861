// A refusal of the system keeps its error number on its way up, beside the
// text it is shown with, whichever service it came through.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ablage/konto.h"
#include "gemeinsam/datei.h"
#include "support/testschale.h"
#include "system/beobachtung.h"
#include "system/ersetzen.h"
#include "system/papierkorb.h"

namespace {

namespace fs = std::filesystem;

TEST(Systemfehler, ARefusalOfTheSystemKeepsItsNumber) {
    test::Heim tmp;
    fs::path const fehlt = tmp.pfad() / "fehlt";
    fs::path const datei = tmp.pfad() / "datei";
    std::ofstream(datei) << "x";
    struct Fall {
        char const* was;
        std::function<gemeinsam::Fehlschlag()> versuch;
        int os;
        char const* vorn;  // how the text begins
    };
    auto fehlschlag_von = [](auto const& r) {
        EXPECT_FALSE(r);
        return r ? gemeinsam::Fehlschlag{} : r.fehlschlag();
    };
    Fall const faelle[] = {
        {"trash of a missing item", [&] { return fehlschlag_von(sys::in_papierkorb(fehlt)); }, ENOENT,
         "Papierkorb: "},
        {"trash below a missing folder", [&] { return fehlschlag_von(sys::in_papierkorb(fehlt / "x")); },
         ENOENT, "Papierkorb: "},
        {"watcher of a missing folder",
         [&] { return fehlschlag_von(sys::Verzeichniswaechter::starten(fehlt, [](sys::Aenderung) {})); },
         ENOENT, ""},
        {"setting aside a missing file", [&] { return fehlschlag_von(gemeinsam::beiseitelegen(fehlt, 1)); },
         ENOENT, ""},
        {"account folder below a file", [&] { return fehlschlag_von(ablage::ordner_anlegen(datei / "neu")); },
         ENOTDIR, "Ordner "},
        {"host's file below a file",
         [&] { return fehlschlag_von(sys::atomar_schreiben_bytes(datei / "neu" / "x.json", "{}")); }, ENOTDIR,
         ""},
    };
    for (auto const& f : faelle) {
        auto fs = f.versuch();
        EXPECT_EQ(fs.os, f.os) << f.was << ": " << fs.text;
        EXPECT_EQ(fs.text.rfind(f.vorn, 0), 0u) << f.was << ": " << fs.text;
        EXPECT_NE(fs.text.find("(os error " + std::to_string(f.os) + ")"), std::string::npos)
            << f.was << ": " << fs.text;
    }
}

}  // namespace
