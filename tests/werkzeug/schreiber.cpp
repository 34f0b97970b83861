// Runs one of the host's writers through its command, for a test that watches
// the system calls from outside (under strace). In the HOME it is given:
//   eigen      the host's own file: the account folder's marker
//   ordner     a page's file in the open folder
//   speichern  a file saved where the save dialog answered
//   upload     a page's large write, handed over from its upload's file
// Prints the written file's path; exits 0 when the command answered.
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "lib/start.h"
#include "schale/stuecke.h"
#include "support/testschale.h"

namespace fs = std::filesystem;

namespace {

bool beantwortet(aufruf::Rueckgabe const& r) { return !std::holds_alternative<aufruf::Ablehnung>(r); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Aufruf: lorvo_schreiber eigen|ordner|speichern|upload\n");
        return 2;
    }
    std::string const art = argv[1];
    test::Testschale app;
    if (!lib::einrichten(app)) return 1;
    auto wurzel = app.rufen("ordner_wurzel");
    auto* stand = std::get_if<aufruf::json>(&wurzel);
    if (!stand || !stand->value("erreichbar", false)) return 1;
    fs::path const ordner = (*stand)["pfad"].get<std::string>();

    fs::path ziel;
    aufruf::Rueckgabe r = aufruf::json(nullptr);
    if (art == "eigen") {
        ziel = ordner / ".lorvo-ordner.json";
    } else if (art == "ordner") {
        ziel = ordner / "ziel.txt";
        r = app.rufen_roh("ordner_schreiben", "vom Blatt", {{"x-lorvo-pfad", "ziel.txt"}});
    } else if (art == "speichern") {
        ziel = fs::path(std::getenv("HOME")) / "Downloads" / "ziel.txt";
        fs::create_directories(ziel.parent_path());
        app.dialog_antwort({ziel, {}});
        r = app.rufen_roh("datei_speichern", "gespeichert", {{"x-lorvo-name", "ziel.txt"}});
    } else if (art == "upload") {
        ziel = ordner / "ziel.txt";
        schale::Stuecklager lager;
        lager.auslagern_nach(fs::path(std::getenv("HOME")) / ".cache" / "uploads");
        std::string const bytes = "vom Blatt, in Stücken";
        schale::Stueckkopf k{"u", 0, false, 1, bytes.size()};
        auto jetzt = schale::Stuecklager::Uhr::now();
        auto platz = lager.stueck_beginnen(k, "ordner_schreiben", jetzt);
        if (!platz || !platz->ablegen(0, bytes) || !lager.stueck_fertig(*platz, k, bytes.size(), false, jetzt)) return 1;
        auto koerper = lager.abschliessen(schale::Stueckkopf{"u", 0, true, 1, bytes.size()}, "ordner_schreiben", jetzt);
        if (!koerper) return 1;
        aufruf::Aufruf a;
        a.name = "ordner_schreiben";
        a.roh = std::move(*koerper).abgeben();
        if (a.roh->fd() < 0) return 1;
        a.kopf["x-lorvo-pfad"] = "ziel.txt";
        r = app.rufen(std::move(a));
    } else {
        return 2;
    }
    if (!beantwortet(r) || !fs::is_regular_file(ziel)) return 1;
    std::printf("%s\n", ziel.c_str());
    return 0;
}
