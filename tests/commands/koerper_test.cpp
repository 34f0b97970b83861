// Hostile JSON bodies through the real command handler: each is refused or
// answered, the process lives, and the next command still answers.
#include <gtest/gtest.h>

#include "support/ordner_fixture.h"

namespace {

using aufruf::json;

std::string felder(std::size_t tiefe, char auf, std::string const& innen, char zu) {
    std::string t;
    t.reserve(tiefe * (innen.size() + 2));
    for (std::size_t i = 0; i < tiefe; ++i) (t += auf) += innen;
    if (auf == '{') t += '0';
    t.append(tiefe, zu);
    return t;
}
// `tiefe` arrays or objects inside each other.
std::string listen(std::size_t tiefe) { return felder(tiefe, '[', "", ']'); }
std::string objekte(std::size_t tiefe) { return felder(tiefe, '{', "\"a\":", '}'); }

// n distinct short keys, so that 10^5 of them stay under the size cap.
std::string viele_schluessel(std::size_t n) {
    static char const zeichen[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string t = R"({"path":"")";
    for (std::size_t i = 0; i < n; ++i) {
        t += ",\"";
        for (std::size_t k = i; k; k /= 62) t += zeichen[k % 62];
        t += "\":1";
    }
    return t + "}";
}

struct Koerper : test::OffenerOrdner {};

TEST_F(Koerper, HostileBodiesAreRefusedAndTheNextCommandAnswers) {
    std::string const ungueltig = "Ungültige Argumente für Befehl ";
    std::string const zu_tief = ": zu tief verschachtelt";
    std::string const zu_gross = ": mehr als 1 MiB JSON";
    struct Fall {
        char const* name;
        std::string befehl;
        std::string koerper;
        std::string erwartet;  // the rejection, or "ok"
    };
    // The argument object is the first level: 127 more fit, 128 more do not.
    std::vector<Fall> const faelle = {
        {"Listen 10^3", "ordner_stat", R"({"path":"","epoche":)" + listen(1000) + "}",
         ungueltig + "ordner_stat" + zu_tief},
        {"Listen 10^5", "ordner_stat", R"({"path":"","epoche":)" + listen(100000) + "}",
         ungueltig + "ordner_stat" + zu_tief},
        {"Objekte 10^3", "ordner_stat", R"({"path":"","epoche":)" + objekte(1000) + "}",
         ungueltig + "ordner_stat" + zu_tief},
        {"Objekte 10^5", "ordner_stat", R"({"path":"","epoche":)" + objekte(100000) + "}",
         ungueltig + "ordner_stat" + zu_tief},
        {"Listen auf der Grenze", "ordner_stat", R"({"path":"","epoche":)" + listen(127) + "}",
         ungueltig + "ordner_stat: Schlüssel epoche erwartet eine nicht negative ganze Zahl"},
        {"Listen eine zu tief", "ordner_stat", R"({"path":"","epoche":)" + listen(128) + "}",
         ungueltig + "ordner_stat" + zu_tief},
        {"Zusatz 10^5", "ordner_merken", R"({"id":"konto","zusatz":)" + objekte(100000) + "}",
         ungueltig + "ordner_merken" + zu_tief},
        {"sofort 10^5", "beenden_bereit", R"({"nr":)" + listen(100000) + "}", ungueltig + "beenden_bereit" + zu_tief},
        {"10^5 Schlüssel", "ordner_stat", viele_schluessel(100000), "ok"},
        {"50 MB Text", "ordner_stat", R"({"path":"","x":")" + std::string(50 << 20, 'x') + "\"}",
         ungueltig + "ordner_stat" + zu_gross},
        {"sofort zu groß", "extern_oeffnen", R"({"url":")" + std::string(2 << 20, 'x') + "\"}",
         ungueltig + "extern_oeffnen" + zu_gross},
        {"kein JSON", "ordner_stat", R"({"path":)", ungueltig + "ordner_stat: kein JSON (Stelle 9)"},
    };
    ASSERT_LT(faelle[8].koerper.size(), aufruf::max_json_bytes);
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(test::ausgang(app.rufen_json(f.befehl, f.koerper)), f.erwartet);
        EXPECT_EQ(test::als_json(app.rufen_json("ordner_stat", R"({"path":""})"))["type"], "directory");
    }
}

// Raw bytes sent to a JSON command are refused, also by the commands that read
// no argument; the command does nothing, and its JSON call still answers.
TEST_F(Koerper, ARawBodyToAJsonCommandIsRefused) {
    for (char const* befehl : {"ordner_wurzel", "ordner_beobachten", "speicher_wache",
                               "ordner_umzug_abbrechen", "ordner_liste", "ordner_stat", "beenden_bereit"}) {
        SCOPED_TRACE(befehl);
        EXPECT_EQ(test::ausgang(app.rufen_roh(befehl, "{}", {})),
                  std::string("Ungültige Argumente für Befehl ") + befehl +
                      ": erwartet ein JSON-Objekt, nicht rohe Bytes");
    }
    // Nothing was started: the watcher waits for its first JSON call.
    EXPECT_TRUE(test::als_json(app.rufen("ordner_beobachten", json::object()))["neu"].get<bool>());
}

}  // namespace
