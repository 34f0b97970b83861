// What a dialog's choice means for the host: a local path, or the reason it is none.
#include <gtest/gtest.h>

#include "schale/schale.h"

namespace {

using schale::Dialogart;

TEST(Dialogwahl, OnlyALocalAbsolutePathIsAChoiceAndTheRefusalNamesWhatWasAskedFor) {
    struct Fall {
        Dialogart art;
        std::optional<schale::Pfad> lokal;
        std::optional<schale::Pfad> pfad;
        std::optional<std::string> fehler;
    };
    Fall const faelle[] = {
        {Dialogart::speichern, "/home/a/bericht.pdf", "/home/a/bericht.pdf", std::nullopt},
        {Dialogart::ordner, "/home/a/Kurs", "/home/a/Kurs", std::nullopt},
        {Dialogart::speichern, std::nullopt, std::nullopt, "Die Wahl ist keine Datei auf diesem Gerät"},
        {Dialogart::ordner, std::nullopt, std::nullopt, "Die Wahl ist kein Ordner auf diesem Gerät"},
        {Dialogart::speichern, "bericht.pdf", std::nullopt, "Die Wahl ist keine Datei auf diesem Gerät"},
        {Dialogart::ordner, "Kurs", std::nullopt, "Die Wahl ist kein Ordner auf diesem Gerät"},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.lokal.value_or("(none)").string());
        auto a = schale::dialog_wahl(f.art, f.lokal);
        EXPECT_EQ(a.pfad, f.pfad);
        EXPECT_EQ(a.fehler, f.fehler);
    }
}

}  // namespace
