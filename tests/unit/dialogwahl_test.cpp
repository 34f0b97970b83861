// What a dialog's choice means for the host: a local path, or the reason it is none.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "ordner/dialog.h"
#include "schale/schale.h"
#include "support/testschale.h"

namespace {

namespace fs = std::filesystem;
using schale::Dialogart;

// A choice counts only when a path is present and absolute. Otherwise the refusal text depends on
// whether a file or a folder was asked for.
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
        // The outcome is either a path or an error, checked here as a pair.
        auto a = schale::dialog_wahl(f.art, f.lokal);
        EXPECT_EQ(a.pfad, f.pfad);
        EXPECT_EQ(a.fehler, f.fehler);
    }
}

TEST(OrdnerDialog, AnswersOfTheShell) {
    test::Heim heim;
    test::Testschale app;
    // The dialog answers later, on a worker; here each answer is awaited.
    auto ordner_dialog = [](test::Testschale& schale, std::string const& titel, std::optional<fs::path> const& start) {
        // The callback holds its own share of the promise, so the promise stays valid whenever the
        // worker calls it.
        auto wahl = std::make_shared<std::promise<ordner::Ordnerwahl>>();
        ordner::ordner_dialog(schale, titel, start, [wahl](ordner::Ordnerwahl w) { wahl->set_value(std::move(w)); });
        // This blocks until the worker has answered.
        return wahl->get_future().get();
    };
    // Answers are queued in order, and each dialog below takes the next one: a chosen folder, a
    // cancel, a failure and a relative path.
    app.dialog_antwort({heim.pfad() / "Gewählt", std::nullopt});
    app.dialog_antwort({});
    app.dialog_antwort({std::nullopt, std::string("Dialog kaputt")});
    app.dialog_antwort({fs::path("relativ"), std::nullopt});

    auto gewaehlt = ordner_dialog(app, "Ordner wählen", heim.pfad());
    ASSERT_TRUE(gewaehlt);
    EXPECT_EQ(*gewaehlt, heim.pfad() / "Gewählt");
    auto zu = ordner_dialog(app, "Ordner wählen", heim.pfad() / "gibt es nicht");
    ASSERT_TRUE(zu);
    // A cancel is a success that carries no path.
    EXPECT_EQ(*zu, std::nullopt);
    // The shell's error text is passed up unchanged.
    EXPECT_EQ(ordner_dialog(app, "t", std::nullopt).fehler(), "Dialog kaputt");
    // A relative path is refused as a failure.
    EXPECT_FALSE(ordner_dialog(app, "t", std::nullopt));

    auto d = app.dialoge();
    // Each of the four calls reached the shell as one dialog, recorded in call order.
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].art, "ordner");
    EXPECT_EQ(d[0].text, "Ordner wählen");
    EXPECT_EQ(d[0].start, heim.pfad());
    EXPECT_EQ(d[1].start, std::nullopt);  // a start folder that does not exist is not passed on
}

}  // namespace
