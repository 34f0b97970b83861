// The folder move against `cp -a` + `sync` of the same tree in the same run,
// and how long a running move takes to stop once cancelled.
//   bench_umzug [MiB, default 1024] [files, default 10000]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ordnerwahl/umzug.h"
#include "ordnerwahl/wahl.h"
#include "schale/schale.h"

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

namespace {

// Only what the move uses: state, events.
class Schale : public schale::App {
public:
    std::atomic<int> ereignisse{0};
    std::atomic<std::uint64_t> dateien{0};
    void senden(std::string const&, nlohmann::ordered_json const& n) override {
        ++ereignisse;
        dateien = n["dateien"].get<std::uint64_t>();
    }
    void beenden(int) override {}
    schale::Fenster* fenster(std::string_view) override { return nullptr; }
    gemeinsam::Status fenster_erstellen(schale::Fensterattribute const&) override { return gemeinsam::erfolg(); }
    void speichern_dialog(std::string const&, std::optional<schale::Pfad> const&, schale::Dialogende fertig) override {
        fertig({});
    }
    void ordner_dialog(std::string const&, std::optional<schale::Pfad> const&, schale::Dialogende fertig) override {
        fertig({});
    }
    gemeinsam::Status oeffnen(std::string const&) override { return gemeinsam::erfolg(); }
    gemeinsam::Status im_dateimanager_zeigen(schale::Pfad const&) override { return gemeinsam::erfolg(); }
    void im_hauptthread(std::function<void()> arbeit) override { arbeit(); }
};

double sekunden(Uhr::duration d) { return std::chrono::duration<double>(d).count(); }

// Mostly small files, some medium, a few large ones carrying most of the bytes.
void baum_anlegen(fs::path const& wurzel, std::uint64_t gesamt, unsigned anzahl) {
    std::mt19937_64 zufall(42);
    std::vector<std::uint64_t> groessen(anzahl);
    std::uint64_t klein_mittel = 0;
    unsigned gross = std::max(1u, anzahl / 100);
    for (unsigned i = 0; i < anzahl - gross; ++i) {
        groessen[i] = (i % 10 == 0) ? 64 * 1024 + zufall() % (384 * 1024) : zufall() % (16 * 1024);
        klein_mittel += groessen[i];
    }
    std::uint64_t rest = gesamt > klein_mittel ? gesamt - klein_mittel : gross;
    for (unsigned i = anzahl - gross; i < anzahl; ++i) groessen[i] = rest / gross;
    std::shuffle(groessen.begin(), groessen.end(), zufall);

    std::string block(1 << 20, '\0');
    for (auto& c : block) c = char(zufall());
    for (unsigned i = 0; i < anzahl; ++i) {
        fs::path ordner = wurzel / ("k" + std::to_string(i % 20)) / ("t" + std::to_string(i / 20 % 10));
        fs::create_directories(ordner);
        std::ofstream aus(ordner / ("datei-" + std::to_string(i) + ".bin"), std::ios::binary);
        std::uint64_t n = groessen[i];
        std::size_t versatz = i % 4096;
        while (n > 0) {
            std::size_t stueck = std::min<std::uint64_t>(n, block.size() - versatz);
            aus.write(block.data() + versatz, std::streamsize(stueck));
            n -= stueck;
            versatz = 0;
        }
    }
}

bool shell(std::string const& befehl) { return std::system(befehl.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    unsigned anzahl = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 10000;
    if (mib == 0 || anzahl == 0) {
        std::fprintf(stderr, "usage: %s [MiB] [files]\n", argv[0]);
        return 2;
    }
    char vorlage[] = "/var/tmp/lorvo-bench-umzug-XXXXXX";
    if (!::mkdtemp(vorlage)) return 1;
    fs::path wurzel = vorlage;
    fs::path alt = wurzel / "alt";
    baum_anlegen(alt, mib << 20, anzahl);
    shell("sync");
    std::printf("tree: %u files, %llu MiB in %s\n", anzahl, (unsigned long long)mib, wurzel.c_str());

    auto t0 = Uhr::now();
    if (!shell("cp -a '" + alt.string() + "' '" + (wurzel / "cp").string() + "' && sync")) return 1;
    double cp = sekunden(Uhr::now() - t0);

    Schale app;
    auto wahl = std::make_shared<ordnerwahl::Wahl>();
    app.verwalten(wahl);
    fs::create_directories(wurzel / "neu");
    t0 = Uhr::now();
    auto r = ordnerwahl::umzug_ausfuehren(app, alt, wurzel / "neu");
    double umzug = sekunden(Uhr::now() - t0);
    if (!r) {
        std::fprintf(stderr, "move failed: %s\n", r.fehler().c_str());
        return 1;
    }
    std::printf("cp -a + sync: %.2f s\n", cp);
    std::printf("move:         %.2f s (%llu copied, %d events)\n", umzug, (unsigned long long)r->kopiert,
                app.ereignisse.load());
    std::printf("ratio move / (cp -a + sync): %.2f\n", umzug / cp);

    // Cancel at several points of a fresh move; the latency is from setting the flag to the answer.
    std::vector<double> latenzen;
    for (int versuch = 1; versuch <= 5; ++versuch) {
        fs::path ziel = wurzel / ("abbruch-" + std::to_string(versuch));
        fs::create_directories(ziel);
        wahl->abbrechen = false;
        auto f = std::async(std::launch::async, [&] { return ordnerwahl::umzug_ausfuehren(app, alt, ziel); });
        std::this_thread::sleep_for(std::chrono::duration<double>(umzug * versuch / 6));
        auto t = Uhr::now();
        wahl->abbrechen = true;
        auto a = f.get();
        latenzen.push_back(sekunden(Uhr::now() - t) * 1000);
        if (a || a.fehler() != "abgebrochen")
            std::printf("cancel %d: not cancelled (%s)\n", versuch, a ? "finished" : a.fehler().c_str());
        fs::remove_all(ziel);
    }
    std::sort(latenzen.begin(), latenzen.end());
    std::printf("cancel latency: median %.1f ms, max %.1f ms (max / move time %.4f)\n", latenzen[latenzen.size() / 2],
                latenzen.back(), latenzen.back() / 1000 / umzug);

    fs::remove_all(wurzel);
    return 0;
}
