// The storage check at start over a local data folder of 10 000 folders,
// against one plain recursive listing (readdir) of the same tree, same run.
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/speicher_wache.h"
#include "leere_app.h"

namespace {

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

// Only what the check calls: the application folders from the XDG variables.
using Leer = bench::LeereApp;

// Counts files and folders below ordner, not ordner itself, and descends only into entries whose
// d_type is DT_DIR; a folder that cannot be opened counts 0.
std::size_t auflisten(std::string const& ordner) {
    DIR* d = ::opendir(ordner.c_str());
    if (!d) return 0;
    std::size_t n = 0;
    while (dirent* e = ::readdir(d)) {
        // Skips exactly "." and ".."; a name such as ".x" is counted.
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        ++n;
        if (e->d_type == DT_DIR) n += auflisten(ordner + "/" + e->d_name);
    }
    ::closedir(d);
    return n;
}

// For an even count this takes the upper middle value, e.g. index 2 of 4; with 25 rounds it takes
// index 12.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runden = argc > 1 ? std::atoi(argv[1]) : 25;
    std::string vorlage = (fs::temp_directory_path() / "lorvo-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so vorlage then holds the created folder's name.
    if (!::mkdtemp(vorlage.data())) return 1;
    fs::path heim = vorlage;
    ::setenv("HOME", heim.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (heim / "daten").c_str(), 1);
    fs::path lokal = heim / "daten" / std::string(schale::kennung);

    // 10 000 folders: the web view's stores plus 10 x 10 x 98 folders of other data, one file in each.
    fs::path idb = lokal / lib::webview_ordner / "databases/indexeddb/v1/lorvo_localhost_0";
    for (int i = 0; i < 3; ++i) {
        fs::create_directories(idb / ("db" + std::to_string(i)));
        std::ofstream(idb / ("db" + std::to_string(i)) / "IndexedDB.sqlite3") << "x";
    }
    // Starts at 1 so that lokal itself is counted along with every folder below it.
    auto zaehlen = [&] {
        std::size_t n = 1;
        for (auto const& e : fs::recursive_directory_iterator(lokal))
            if (e.is_directory()) ++n;
        return n;
    };
    std::size_t ordner = zaehlen();
    for (int a = 0; a < 10 && ordner < 10000; ++a)
        for (int b = 0; b < 10 && ordner < 10000; ++b)
            for (int c = 0; c < 100 && ordner < 10000; ++c) {
                fs::path p = lokal / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / ("c" + std::to_string(c));
                // The step counts the folders actually created: for a0/b0/c0 all three are new
                // (3), a new b level adds b and c (2), otherwise only c (1).
                ordner += fs::create_directories(p) ? (c == 0 ? (b == 0 ? 3 : 2) : 1) : 0;
                std::ofstream(p / "daten.bin") << "x";
            }
    // Recounted from disk so the printed figure is exact.
    ordner = zaehlen();

    Leer app;
    std::vector<double> pruefung, liste;
    std::size_t eintraege = 0;
    std::uint32_t gefunden = 0;
    // Two extra rounds run first and are discarded; in every round the listing runs right before
    // the check.
    for (int r = 0; r < runden + 2; ++r) {
        auto t0 = Uhr::now();
        eintraege = auflisten(lokal.string());
        auto t1 = Uhr::now();
        lib::speicher_wache_pruefen(app);
        auto t2 = Uhr::now();
        if (r < 2) continue;  // warm the caches first
        liste.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        pruefung.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    // The number of databases is read once after the timing, from the three IndexedDB folders made
    // above.
    gefunden = lib::speicher_messen(lokal).idb;

    double p = median(pruefung), l = median(liste);
    std::printf("Ordner: %zu, Einträge: %zu, gefundene Datenbanken: %u, Runden: %d\n", ordner, eintraege, gefunden,
                runden);
    std::printf("Speicherwache beim Start: %.2f ms (Median)\n", p);
    std::printf("einfache rekursive Auflistung (readdir): %.2f ms (Median)\n", l);
    std::printf("Verhältnis Speicherwache / Auflistung: %.2f\n", p / l);
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing.
    fs::remove_all(heim, ec);
    return 0;
}
