// ordner_liste over 64 entries, 10 of whose folders were renamed beside their old
// place in parents of 2000 entries each, against the bare listing of the same
// parent folders, measured in the same run.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "lib/befehl.h"
#include "lib/start.h"
#include "leere_app.h"
#include "schale/schale.h"

namespace {

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

using Leer = bench::LeereApp;

// Creates any missing parent folders first; the stream is a temporary, so the text is written and
// the file closed by the end of this statement.
void schreiben(fs::path const& p, std::string const& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << s;
}

// Zero-pads to ten digits after "o", e.g. 7 gives "o0000000007": eleven characters plus the
// terminator, exactly the twelve bytes of id.
std::string kennung(int i) {
    char id[12];
    std::snprintf(id, sizeof id, "o%010d", i);
    return id;
}

// Blocks on the future until the callback has set the promise, so the callback that captures p by
// reference never outlives it; std::get throws if the answer is not JSON.
json rufen(Leer& app, char const* name) {
    std::promise<json> p;
    aufruf::Aufruf a;
    a.name = name;
    a.argumente = json::object();
    lib::befehl_verteilen(app, std::move(a), [&](aufruf::Rueckgabe r) { p.set_value(std::get<json>(r)); });
    return p.get_future().get();
}

}  // namespace

int main(int argc, char** argv) {
    int runden = argc > 1 ? std::atoi(argv[1]) : 20;
    auto frisch = bench::frisches_heim();
    if (!frisch) return 1;
    fs::path heim = *frisch;

    // The account entry comes first, then 63 local entries, 64 in all, which the check in the loop
    // expects.
    json ordner = json::array({{{"id", "konto"}, {"art", "konto"}, {"angelegt", 1}}});
    std::vector<fs::path> eltern;
    // For the first ten, the registered path "alt" is never created; the marker file with the same
    // id sits in "neu0" beside it, among 1999 neighbours, so each parent holds 2000 folders.
    for (int i = 0; i < 63; ++i) {
        fs::path p;
        if (i < 10) {
            fs::path e = heim / ("eltern" + std::to_string(i));
            for (int k = 0; k < 1999; ++k) fs::create_directories(e / ("nachbar" + std::to_string(k)));
            eltern.push_back(e);
            p = e / "alt";
            schreiben(e / "neu0/.lorvo-ordner.json", R"({"v":1,"status":"liste","am":0,"id":")" + kennung(i) + "\"}");
        } else {
            // The other 53 entries sit exactly at their registered path.
            p = heim / "da" / std::to_string(i);
            schreiben(p / ".lorvo-ordner.json", R"({"v":1,"status":"liste","am":0,"id":")" + kennung(i) + "\"}");
        }
        ordner.push_back({{"id", kennung(i)}, {"art", "lokal"}, {"pfad", p.string()}, {"angelegt", 1}});
    }
    schreiben(heim / ".config/com.ostvale.lorvo.desktop/ordnerliste.json",
              json({{"v", 1}, {"aktiv", "konto"}, {"ordner", ordner}}).dump());

    Leer app;
    // If setup fails, the benchmark stops with exit code 1.
    if (!lib::einrichten(app)) return 1;

    double liste = 0, auflisten = 0;
    std::size_t namen = 0;
    for (int r = 0; r < runden; ++r) {
        // The load and the last call found the folders; move them on once more (not timed).
        for (auto const& e : eltern) fs::rename(e / ("neu" + std::to_string(r)), e / ("neu" + std::to_string(r + 1)));

        // Only the command itself is timed; the renames above are not.
        auto t0 = Uhr::now();
        json antwort = rufen(app, "ordner_liste");
        liste += std::chrono::duration<double>(Uhr::now() - t0).count();
        // Index 1 is the entry for kennung(0), one of the moved folders, so "da" there shows the
        // renamed folder was found again.
        if (antwort["ordner"].size() != 64 || antwort["ordner"][1]["zustand"] != "da") {
            std::fprintf(stderr, "unerwartete Antwort: %s\n", antwort.dump().substr(0, 300).c_str());
            return 1;
        }

        t0 = Uhr::now();
        // Baseline: one plain listing of each of the ten parents, 2000 folders each; namen adds up
        // over all rounds and is divided by runden when printed.
        for (auto const& e : eltern)
            for (auto const& x : fs::directory_iterator(e)) namen += x.is_directory() ? 1 : 0;
        auflisten += std::chrono::duration<double>(Uhr::now() - t0).count();
    }
    fs::remove_all(heim);
    std::printf("ordner_liste, 64 entries, 10 moved:     %8.2f ms\n", liste / runden * 1e3);
    std::printf("listing the 10 parents (%zu folders):  %8.2f ms\n", namen / runden, auflisten / runden * 1e3);
    // Both totals cover the same rounds, so their ratio equals the ratio of the averages.
    std::printf("ratio ordner_liste / listing: %.1f\n", liste / auflisten);
    return 0;
}
