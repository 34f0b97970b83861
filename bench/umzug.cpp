// The folder move against `cp -a` + `sync` of the same tree on the same file
// system in the same run (median of 3, order alternating), the share a
// device read-back of the copy takes, and how long a running move takes to
// stop once cancelled at points taken from its own measured time.
//   bench_umzug [MiB files]...   default: 1024 10000 128 2000
#include "ordnerwahl/umzug.h"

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

#include "ablage/wahl.h"
#include "leere_app.h"
#include "schale/schale.h"
#include "system/kopie.h"

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

namespace {

// Only what the move uses: state, events.
class Schale : public bench::LeereApp {
public:
    std::atomic<int> ereignisse{0};
    void senden(std::string const&, nlohmann::ordered_json const&) override { ++ereignisse; }
};

double sekunden(Uhr::duration d) {
    return std::chrono::duration<double>(d).count();
}
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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

bool shell(std::string const& befehl) {
    return std::system(befehl.c_str()) == 0;
}

void weg(fs::path const& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    shell("sync");
}

// What the move's check reads: every copied file again, from the device.
double rueckleseprobe(fs::path const& wurzel) {
    std::vector<fs::path> dateien;
    for (auto& e : fs::recursive_directory_iterator(wurzel))
        if (e.is_regular_file()) dateien.push_back(e.path());
    auto t0 = Uhr::now();
    std::atomic<std::size_t> naechste{0};
    std::vector<std::thread> faeden;
    for (int f = 0; f < 8; ++f)
        faeden.emplace_back([&] {
            std::vector<char> puffer(1 << 20);
            std::atomic<bool> nie{false};
            for (std::size_t i; (i = naechste++) < dateien.size();) {
                auto d = sys::Datei::lesen(dateien[i], false);
                if (d) (void)d->vom_geraet_lesen(puffer, nie);
            }
        });
    for (auto& f : faeden) f.join();
    return sekunden(Uhr::now() - t0);
}

bool messen(fs::path const& basis, std::uint64_t mib, unsigned anzahl) {
    fs::path wurzel = basis / ("baum-" + std::to_string(mib) + "-" + std::to_string(anzahl));
    fs::path alt = wurzel / "alt";
    baum_anlegen(alt, mib << 20, anzahl);
    shell("sync");
    std::printf("\n== %u files, %llu MiB in %s\n", anzahl, (unsigned long long)mib, wurzel.c_str());

    Schale app;
    auto wahl = std::make_shared<ablage::Wahl>(std::nullopt, ablage::Konfig{});
    app.verwalten(wahl);
    std::vector<double> umzug, cp, quote, probe;
    for (int lauf = 0; lauf < 3; ++lauf) {
        double t_umzug = 0, t_cp = 0;
        for (int schritt = 0; schritt < 2; ++schritt) {
            bool umzug_jetzt = (schritt == 0) == (lauf % 2 == 0);
            if (umzug_jetzt) {
                fs::path neu = wurzel / "neu";
                fs::create_directories(neu);
                auto t0 = Uhr::now();
                auto r = ordnerwahl::umzug_ausfuehren(app, alt, neu);
                t_umzug = sekunden(Uhr::now() - t0);
                if (!r) {
                    std::fprintf(stderr, "move failed: %s\n", r.fehler().c_str());
                    return false;
                }
                probe.push_back(rueckleseprobe(neu));
                weg(neu);
            } else {
                auto t0 = Uhr::now();
                if (!shell("cp -a '" + alt.string() + "' '" + (wurzel / "cp").string() + "' && sync"))
                    return false;
                t_cp = sekunden(Uhr::now() - t0);
                weg(wurzel / "cp");
            }
        }
        umzug.push_back(t_umzug);
        cp.push_back(t_cp);
        quote.push_back(t_umzug / t_cp);
        std::printf("run %d (%s first): move %.2f s, cp -a + sync %.2f s, ratio %.2f\n", lauf + 1,
                    lauf % 2 == 0 ? "move" : "cp", t_umzug, t_cp, t_umzug / t_cp);
    }
    double m_umzug = median(umzug), m_probe = median(probe);
    double schnellster = *std::min_element(umzug.begin(), umzug.end());
    std::printf("median: move %.2f s, cp -a + sync %.2f s, ratio %.2f (median of the run ratios %.2f)\n",
                m_umzug, median(cp), m_umzug / median(cp), median(quote));
    std::printf("verify: reading the copy back from the device alone takes %.2f s = %.0f%% of the move\n",
                m_probe, 100 * m_probe / m_umzug);

    // Cancel points from the move's own fastest time in this run, so each
    // lands while it still runs.
    std::vector<double> latenzen;
    int zu_spaet = 0;
    for (double anteil : {0.1, 0.25, 0.4, 0.55, 0.7}) {
        fs::path ziel = wurzel / "abbruch";
        fs::create_directories(ziel);
        wahl->abbrechen_zuruecksetzen();
        auto f = std::async(std::launch::async, [&] { return ordnerwahl::umzug_ausfuehren(app, alt, ziel); });
        std::this_thread::sleep_for(std::chrono::duration<double>(schnellster * anteil));
        auto t = Uhr::now();
        wahl->abbrechen_anfordern();
        auto a = f.get();
        double ms = sekunden(Uhr::now() - t) * 1000;
        if (a || a.fehler() != "abgebrochen") {
            ++zu_spaet;
            std::printf("cancel at %.0f%%: not cancelled (%s)\n", anteil * 100,
                        a ? "finished" : a.fehler().c_str());
        } else {
            latenzen.push_back(ms);
            std::printf("cancel at %.0f%%: stopped after %.1f ms\n", anteil * 100, ms);
        }
        weg(ziel);
    }
    wahl->abbrechen_zuruecksetzen();
    if (!latenzen.empty())
        std::printf(
            "cancel latency: median %.1f ms, max %.1f ms (max / move time %.4f); %d of 5 came too late\n",
            median(latenzen), *std::max_element(latenzen.begin(), latenzen.end()),
            *std::max_element(latenzen.begin(), latenzen.end()) / 1000 / m_umzug, zu_spaet);
    weg(wurzel);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::uint64_t, unsigned>> faelle;
    for (int i = 1; i + 1 < argc; i += 2)
        faelle.emplace_back(std::strtoull(argv[i], nullptr, 10),
                            unsigned(std::strtoul(argv[i + 1], nullptr, 10)));
    if (faelle.empty()) faelle = {{1024, 10000}, {128, 2000}};
    for (auto [mib, anzahl] : faelle)
        if (mib == 0 || anzahl == 0) {
            std::fprintf(stderr, "usage: %s [MiB files]...\n", argv[0]);
            return 2;
        }
    char vorlage[] = "/var/tmp/lorvo-bench-umzug-XXXXXX";
    if (!::mkdtemp(vorlage)) return 1;
    fs::path basis = vorlage;
    std::printf("shared machine: other builds may run at the same time; load now: ");
    std::fflush(stdout);
    shell("cut -d' ' -f1-3 /proc/loadavg");
    int fehler = 0;
    for (auto [mib, anzahl] : faelle)
        if (!messen(basis, mib, anzahl)) ++fehler;
    fs::remove_all(basis);
    return fehler == 0 ? 0 : 1;
}
