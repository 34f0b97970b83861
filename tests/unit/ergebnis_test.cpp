// A failure keeps its code on its way up; only the text is for showing.
#include <gtest/gtest.h>

#include "gemeinsam/ergebnis.h"

namespace {

using gemeinsam::Ergebnis;
using gemeinsam::Fehlercode;
using gemeinsam::Status;

Status unten(bool abbrechen) {
    if (abbrechen) return gemeinsam::abbruch();
    return gemeinsam::fehlschlag("kaputt");
}

// Two levels up, as the move hands on a failure of one of its steps.
Ergebnis<int> mitte(bool abbrechen) {
    if (auto s = unten(abbrechen); !s) return s.fehlschlag();
    return 1;
}

Ergebnis<int> oben(bool abbrechen) {
    auto r = mitte(abbrechen);
    if (!r) return r.fehlschlag();
    return *r;
}

TEST(Ergebnis, TheCodeSurvivesBeingHandedOn) {
    struct Fall {
        bool abbrechen;
        Fehlercode code;
        char const* text;
    };
    for (auto const& f : {Fall{true, Fehlercode::abgebrochen, "abgebrochen"},
                          Fall{false, Fehlercode::allgemein, "kaputt"}}) {
        auto r = oben(f.abbrechen);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.code(), f.code) << f.text;
        EXPECT_EQ(r.fehler(), f.text);
    }
}

TEST(Ergebnis, AFailureMadeFromTextIsNoCancelWhateverItSays) {
    // Only the code marks a cancel: the same text written by hand is none.
    EXPECT_EQ(Status(gemeinsam::fehlschlag("abgebrochen")).code(), Fehlercode::allgemein);
    EXPECT_EQ(Ergebnis<int>::fehler("abgebrochen").code(), Fehlercode::allgemein);
    EXPECT_EQ(Status(gemeinsam::fehlschlag(Fehlercode::abgebrochen, "Stopp")).code(), Fehlercode::abgebrochen);
}

TEST(Ergebnis, TheTextMovesOutOfAnRvalue) {
    auto text = std::move(oben(false)).fehler();
    EXPECT_EQ(text, "kaputt");
}

}  // namespace
