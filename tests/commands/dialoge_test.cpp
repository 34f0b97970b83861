// Open system dialogs hold no thread: the command finishes from the dialog's answer.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "support/ordner_fixture.h"
#include "support/warten.h"

namespace {

using namespace std::chrono_literals;
using aufruf::json;

struct OffeneDialoge : test::FrischesKonto {
    std::vector<std::future<aufruf::Rueckgabe>> offen;

    void TearDown() override {
        // Whatever the test saw, every held dialog is closed so no call is left waiting.
        if (app) app->offene_beantworten({});
        for (auto& f : offen) f.wait_for(test::frist(10s));
    }
    std::future<aufruf::Rueckgabe> nebenbei(std::function<aufruf::Rueckgabe()> ruf) {
        return std::async(std::launch::async, std::move(ruf));
    }
    // A call that must answer while the dialogs stay open.
    json antwortet(std::function<aufruf::Rueckgabe()> ruf) {
        auto f = nebenbei(std::move(ruf));
        if (f.wait_for(test::frist(5s)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer while the dialogs are open";
            offen.push_back(std::move(f));
            return nullptr;
        }
        return test::als_json(f.get());
    }
};

TEST_F(OffeneDialoge, EightOpenDialogsLeaveTheOtherCommandsAnswering) {
    struct Fall {
        char const* name;
        char const* ziel;  // the folder the move goes to
        std::function<aufruf::Rueckgabe(test::Testschale&)> oeffnen;
    };
    Fall const faelle[] = {
        {"save dialogs", "Neu",
         [](test::Testschale& a) { return a.rufen_roh("datei_speichern", "bytes", {{"x-lorvo-name", "a.pdf"}}); }},
        {"folder dialogs", "Weiter", [](test::Testschale& a) { return a.rufen("ordner_hinzufuegen", {{"weg", "vorhanden"}}); }},
    };
    for (auto const& fall : faelle) {
        SCOPED_TRACE(fall.name);
        starten();
        ASSERT_EQ(rufen("ordner_wurzel")["erreichbar"], true);
        app->dialoge_halten(8);
        for (int i = 0; i < 8; ++i) offen.push_back(nebenbei([this, &fall] { return fall.oeffnen(*app); }));
        ASSERT_TRUE(app->warte_auf_offene(8, 5s));

        // A plain task, a further dialog (answered at once: cancelled) and a folder move.
        EXPECT_TRUE(antwortet([this] { return app->rufen("ordner_liste"); }).contains("ordner"));
        EXPECT_EQ(antwortet([this] { return app->rufen("ordner_suchen", {{"id", "konto"}}); }).value("abgebrochen", false),
                  true);
        json wahl = antwortet([this, &fall] { return app->rufen("ordner_waehlen", {{"name", fall.ziel}}); });
        ASSERT_TRUE(wahl.contains("token")) << wahl.dump();
        json umzug = antwortet([this, &wahl] {
            return app->rufen("ordner_wechseln", {{"token", wahl["token"]}, {"bestaetigt", "umzug"}});
        });
        EXPECT_EQ(umzug.value("ok", false), true) << umzug.dump();

        // Closing the dialogs answers every held call, each once.
        app->offene_beantworten({});
        for (auto& f : offen) {
            ASSERT_EQ(f.wait_for(test::frist(5s)), std::future_status::ready);
            EXPECT_EQ(test::als_json(f.get()).value("abgebrochen", false), true);
        }
        offen.clear();
        app.reset();
    }
}

}  // namespace
