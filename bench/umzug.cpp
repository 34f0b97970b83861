// The folder move against `cp -a` of the same tree followed by a flush of the
// copy alone (`sync -f`), on the same file system in the same run, rounds
// with the order rotating; optionally against another build of this benchmark
// (`--gegen`), so an older move is timed in the same rounds. Every round
// writes into a target of its own and all targets are deleted only at the
// end: on ext4 creating many files right after deleting many is slowed by
// the scan of the freed inodes, which would land on whoever runs next.
// Beside them the floor any move that makes each file durable before it
// takes its name must pay: every file copied and flushed on its own, on as
// many threads as the move flushes with, then the folders flushed; and the
// proven floor, which also reads each flushed copy back from the device.
// Then how long a running move takes to stop once cancelled.
//   bench_umzug [--runden N] [--gegen OTHER_BENCH_UMZUG] [TREE]...
//     TREE: FILESxKiB (all files that size) or FILES/MiB (mixed sizes);
//     default: 2000/128 10000x4 10000/1024
//   bench_umzug --einmal OLD NEW   one move; prints "ZEIT <seconds>"
#include "ordnerwahl/umzug.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "leere_app.h"
#include "schale/schale.h"
#include "system/kopie.h"

// The one-move mode also builds in older trees of the move, whose choice
// state lived elsewhere, so an older build can be timed against this one.
#if __has_include("ablage/ablage.h")
// The move is handed its cancel flag.
#include "ablage/wahl.h"
#define LORVO_BENCH_VOLL 1
#elif __has_include("ablage/wahl.h")
// The move found the choice state in the shell's registry.
#include "ablage/wahl.h"
#define LORVO_BENCH_WAHL 1
#endif

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

namespace {

class Schale : public bench::LeereApp {
public:
    std::atomic<int> ereignisse{0};
    void senden(std::string const&, nlohmann::ordered_json const&) override { ++ereignisse; }
};

double sekunden(Uhr::duration d) {
    return std::chrono::duration<double>(d).count();
}

int einmal(fs::path const& alt, fs::path const& neu) {
    Schale app;
#ifdef LORVO_BENCH_WAHL
    app.verwalten(std::make_shared<ablage::Wahl>(std::nullopt, ablage::Konfig{}));
#endif
    fs::create_directories(neu);
    auto t0 = Uhr::now();
#ifdef LORVO_BENCH_VOLL
    std::atomic<bool> const nie{false};
    auto r = ordnerwahl::umzug_ausfuehren(app, nie, alt, neu);
#else
    auto r = ordnerwahl::umzug_ausfuehren(app, alt, neu);
#endif
    double t = sekunden(Uhr::now() - t0);
    if (!r) {
        std::fprintf(stderr, "move failed: %s\n", r.fehler().c_str());
        return 1;
    }
    std::printf("ZEIT %.6f\n", t);
    return 0;
}

#ifdef LORVO_BENCH_VOLL

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string last() {
    std::ifstream f("/proc/loadavg");
    std::string l1;
    f >> l1;
    return l1;
}

bool shell(std::string const& befehl) {
    return std::system(befehl.c_str()) == 0;
}

std::string zitiert(fs::path const& p) {
    return "'" + p.string() + "'";
}

struct Baum {
    unsigned anzahl = 0;
    std::uint64_t bytes = 0;
    bool gleich_gross = false;  // every file bytes / anzahl
    std::string name() const {
        char b[64];
        if (gleich_gross)
            std::snprintf(b, sizeof b, "%u x %llu KiB", anzahl, (unsigned long long)(bytes / anzahl >> 10));
        else
            std::snprintf(b, sizeof b, "%u files / %llu MiB", anzahl, (unsigned long long)(bytes >> 20));
        return b;
    }
};

std::optional<Baum> baum_lesen(std::string const& s) {
    Baum b;
    auto x = s.find('x'), strich = s.find('/');
    auto teil = x != std::string::npos ? x : strich;
    if (teil == std::string::npos || teil == 0 || teil + 1 == s.size()) return std::nullopt;
    b.anzahl = unsigned(std::strtoul(s.substr(0, teil).c_str(), nullptr, 10));
    std::uint64_t n = std::strtoull(s.substr(teil + 1).c_str(), nullptr, 10);
    if (b.anzahl == 0 || n == 0) return std::nullopt;
    b.gleich_gross = x != std::string::npos;
    b.bytes = b.gleich_gross ? (n << 10) * b.anzahl : n << 20;
    return b;
}

// Mixed: mostly small files, some medium, a few large ones carrying most of
// the bytes. 200 folders in two levels.
void baum_anlegen(fs::path const& wurzel, Baum const& baum) {
    std::mt19937_64 zufall(42);
    unsigned const anzahl = baum.anzahl;
    std::vector<std::uint64_t> groessen(anzahl, baum.bytes / anzahl);
    if (!baum.gleich_gross) {
        std::uint64_t klein_mittel = 0;
        unsigned gross = std::max(1u, anzahl / 100);
        for (unsigned i = 0; i < anzahl - gross; ++i) {
            groessen[i] = (i % 10 == 0) ? 64 * 1024 + zufall() % (384 * 1024) : zufall() % (16 * 1024);
            klein_mittel += groessen[i];
        }
        std::uint64_t rest = baum.bytes > klein_mittel ? baum.bytes - klein_mittel : gross;
        for (unsigned i = anzahl - gross; i < anzahl; ++i) groessen[i] = rest / gross;
        std::shuffle(groessen.begin(), groessen.end(), zufall);
    }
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

// A move in a process of its own (this build or the other), timed inside it.
std::optional<double> umzug_prozess(fs::path const& programm, fs::path const& alt, fs::path const& neu) {
    std::string befehl = zitiert(programm) + " --einmal " + zitiert(alt) + " " + zitiert(neu);
    FILE* p = ::popen(befehl.c_str(), "r");
    if (!p) return std::nullopt;
    char zeile[256];
    std::optional<double> t;
    while (std::fgets(zeile, sizeof zeile, p))
        if (std::strncmp(zeile, "ZEIT ", 5) == 0) t = std::strtod(zeile + 5, nullptr);
    if (::pclose(p) != 0) return std::nullopt;
    return t;
}

std::optional<double> cp_lauf(fs::path const& alt, fs::path const& neu) {
    auto t0 = Uhr::now();
    if (!shell("cp -a " + zitiert(alt) + " " + zitiert(neu) + " && sync -f " + zitiert(neu)))
        return std::nullopt;
    return sekunden(Uhr::now() - t0);
}

// The floor: each file copied into a new one and flushed, 32 at a time. The
// proven floor also drops each flushed copy from the cache and reads it back
// from the device, as the move's proof does.
std::optional<double> boden_lauf(fs::path const& alt, fs::path const& neu, bool zuruecklesen) {
    std::vector<fs::path> ordner{fs::path()}, dateien;
    for (auto& e : fs::recursive_directory_iterator(alt)) {
        auto rel = e.path().lexically_relative(alt);
        if (e.is_directory())
            ordner.push_back(rel);
        else if (e.is_regular_file())
            dateien.push_back(rel);
    }
    auto t0 = Uhr::now();
    for (auto const& o : ordner) fs::create_directories(neu / o);
    std::atomic<std::size_t> naechste{0};
    std::atomic<bool> gut{true};
    auto auf_allen = [&](std::vector<fs::path> const& liste, auto je) {
        naechste = 0;
        std::vector<std::thread> faeden;
        for (int f = 0; f < 32; ++f)
            faeden.emplace_back([&] {
                for (std::size_t i; (i = naechste++) < liste.size();)
                    if (!je(liste[i])) gut = false;
            });
        for (auto& f : faeden) f.join();
    };
    auf_allen(dateien, [&](fs::path const& rel) {
        sys::Handle q(::open((alt / rel).c_str(), O_RDONLY | O_CLOEXEC));
        sys::Handle z(::open((neu / rel).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        bool ok = q && z;
        while (ok) {
            ssize_t n = ::copy_file_range(q.fd(), nullptr, z.fd(), nullptr, 1 << 30, 0);
            if (n <= 0) {
                ok = n == 0;
                break;
            }
        }
        ok = ok && ::fsync(z.fd()) == 0;
        if (ok && zuruecklesen) {
            thread_local std::vector<char> puffer(1 << 20);
            std::atomic<bool> nie{false};
            ok = bool(sys::vom_geraet_lesen(z, puffer, nie));
        }
        return ok;
    });
    auf_allen(ordner, [&](fs::path const& rel) {
        int o = ::open((neu / rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool ok = o >= 0 && ::fsync(o) == 0;
        if (o >= 0) ::close(o);
        return ok;
    });
    if (!gut) return std::nullopt;
    return sekunden(Uhr::now() - t0);
}

// What the move's proof reads: every copied file again, from the device.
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
                auto d = sys::lesend_oeffnen(dateien[i], false);
                if (d) (void)sys::vom_geraet_lesen(*d, puffer, nie);
            }
        });
    for (auto& f : faeden) f.join();
    return sekunden(Uhr::now() - t0);
}

// Targets stay until the end; only where the disk would run full the oldest
// go first, said in the output, since their deletion may slow what follows.
std::deque<fs::path> ziele;
void platz_schaffen(fs::path const& basis, std::uint64_t brauche) {
    for (;;) {
        struct statvfs sv;
        if (::statvfs(basis.c_str(), &sv) != 0 || std::uint64_t(sv.f_bavail) * sv.f_frsize >= brauche ||
            ziele.empty())
            return;
        std::printf("(too little space: %s deleted now)\n", ziele.front().filename().c_str());
        std::error_code ec;
        fs::remove_all(ziele.front(), ec);
        ziele.pop_front();
    }
}

struct Reihe {
    std::vector<double> werte;
    void dazu(double w) { werte.push_back(w); }
    std::string text() const {
        char b[96];
        std::snprintf(b, sizeof b, "%.2f (%.2f–%.2f)", median(werte),
                      *std::min_element(werte.begin(), werte.end()),
                      *std::max_element(werte.begin(), werte.end()));
        return b;
    }
};

bool messen(fs::path const& basis, fs::path const& selbst, std::optional<fs::path> const& gegen,
            Baum const& baum, int runden) {
    std::string name = baum.name();
    fs::path wurzel = basis / ("baum-" + std::to_string(baum.anzahl) + "-" + std::to_string(baum.bytes));
    fs::path alt = wurzel / "alt";
    baum_anlegen(alt, baum);
    shell("sync -f " + zitiert(wurzel));
    std::printf("\n== %s in %s, load %s\n", name.c_str(), wurzel.c_str(), last().c_str());
    std::fflush(stdout);

    // Room for one more target, which then counts among the targets.
    auto anmelden = [&](fs::path const& ziel) {
        platz_schaffen(basis, baum.bytes + baum.bytes / 4 + (256u << 20));
        ziele.push_back(ziel);
    };

    // The sides of a round: this move, cp, and the other build's move.
    enum Seite { umzug, cp, boden, pruefboden, anderer };
    std::vector<Seite> seiten{umzug, cp, boden, pruefboden};
    if (gegen) seiten.push_back(anderer);
    Reihe quote_cp, quote_boden, boden_cp, quote_pruefboden, pruefboden_cp, quote_gegen, t_umzug, lasten;
    std::optional<fs::path> probe_ziel;
    for (int r = 0; r < runden; ++r) {
        double t[5] = {0, 0, 0, 0, 0};
        std::string reihenfolge;
        std::string l = last();
        for (std::size_t s = 0; s < seiten.size(); ++s) {
            Seite seite = seiten[(s + r) % seiten.size()];
            static char const* namen[] = {"move", "cp", "floor", "proven-floor", "other"};
            fs::path ziel = wurzel / (std::string(namen[seite]) + "-" + std::to_string(r));
            anmelden(ziel);
            std::optional<double> d;
            if (seite == cp)
                d = cp_lauf(alt, ziel);
            else if (seite == boden || seite == pruefboden)
                d = boden_lauf(alt, ziel, seite == pruefboden);
            else
                d = umzug_prozess(seite == umzug ? selbst : *gegen, alt, ziel);
            if (!d) {
                std::fprintf(stderr, "%s failed in round %d\n", namen[seite], r + 1);
                return false;
            }
            if (seite == umzug && !probe_ziel) probe_ziel = ziel;
            t[seite] = *d;
            reihenfolge += (s ? "," : "") + std::string(namen[seite]);
        }
        t_umzug.dazu(t[umzug]);
        quote_cp.dazu(t[umzug] / t[cp]);
        quote_boden.dazu(t[umzug] / t[boden]);
        boden_cp.dazu(t[boden] / t[cp]);
        quote_pruefboden.dazu(t[umzug] / t[pruefboden]);
        pruefboden_cp.dazu(t[pruefboden] / t[cp]);
        lasten.dazu(std::strtod(l.c_str(), nullptr));
        std::printf("round %d (%s), load %s: move %.2f s, cp -a + sync -f %.2f s (move/cp %.2f), "
                    "floor %.2f s (move/floor %.2f), proven floor %.2f s (move/proven floor %.2f)",
                    r + 1, reihenfolge.c_str(), l.c_str(), t[umzug], t[cp], t[umzug] / t[cp], t[boden],
                    t[umzug] / t[boden], t[pruefboden], t[umzug] / t[pruefboden]);
        if (gegen) {
            quote_gegen.dazu(t[umzug] / t[anderer]);
            std::printf(", other %.2f s (move/other %.2f)", t[anderer], t[umzug] / t[anderer]);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::string lt = lasten.text();
    std::printf("RATIO\t%s: move / (cp -a + sync -f), median (min–max) of %d, load %s\t%s\n", name.c_str(),
                runden, lt.c_str(), quote_cp.text().c_str());
    std::printf("RATIO\t%s: move / floor (each file copied and flushed, 32 at a time), median (min–max) of %d, "
                "load %s\t%s\n",
                name.c_str(), runden, lt.c_str(), quote_boden.text().c_str());
    std::printf("RATIO\t%s: floor / (cp -a + sync -f): what per-file flushes cost, median (min–max) of %d\t%s\n",
                name.c_str(), runden, boden_cp.text().c_str());
    std::printf("RATIO\t%s: move / proven floor (each file also read back from the device), median (min–max) of "
                "%d\t%s\n",
                name.c_str(), runden, quote_pruefboden.text().c_str());
    std::printf("RATIO\t%s: proven floor / (cp -a + sync -f): the least a move that reads each copy back can "
                "reach, median (min–max) of %d\t%s\n",
                name.c_str(), runden, pruefboden_cp.text().c_str());
    if (gegen)
        std::printf("RATIO\t%s: move / other build, median (min–max) of %d, load %s\t%s\n", name.c_str(),
                    runden, lt.c_str(), quote_gegen.text().c_str());
    double probe = rueckleseprobe(*probe_ziel);
    std::printf("read-back: reading the copy back from the device alone takes %.2f s = %.0f%% of the move\n",
                probe, 100 * probe / median(t_umzug.werte));

    // Cancel points from the move's own fastest time, so each lands while it
    // still runs; each into a target of its own.
    Schale app;
    auto wahl = std::make_shared<ablage::Wahl>(std::nullopt, ablage::Konfig{});
    double schnellster = *std::min_element(t_umzug.werte.begin(), t_umzug.werte.end());
    std::vector<double> latenzen;
    int zu_spaet = 0;
    std::string l = last();
    for (double anteil : {0.1, 0.25, 0.4, 0.55, 0.7}) {
        fs::path ziel = wurzel / ("cancel-" + std::to_string(int(anteil * 100)));
        anmelden(ziel);
        fs::create_directories(ziel);
        wahl->abbrechen_zuruecksetzen();
        auto f = std::async(std::launch::async, [&] { return ordnerwahl::umzug_ausfuehren(app, wahl->abbrechen(), alt, ziel); });
        std::this_thread::sleep_for(std::chrono::duration<double>(schnellster * anteil));
        auto t0 = Uhr::now();
        wahl->abbrechen_anfordern();
        auto a = f.get();
        double ms = sekunden(Uhr::now() - t0) * 1000;
        if (a || a.fehler() != "abgebrochen") {
            ++zu_spaet;
            std::printf("cancel at %.0f%%: not cancelled (%s)\n", anteil * 100,
                        a ? "finished" : a.fehler().c_str());
        } else {
            latenzen.push_back(ms);
            std::printf("cancel at %.0f%%: stopped after %.1f ms\n", anteil * 100, ms);
        }
    }
    wahl->abbrechen_zuruecksetzen();
    if (!latenzen.empty())
        std::printf("RATIO\t%s: worst cancel in ms (median %.1f, %d of 5 too late), load %s\t%.1f\n",
                    name.c_str(), median(latenzen), zu_spaet, l.c_str(),
                    *std::max_element(latenzen.begin(), latenzen.end()));
    std::fflush(stdout);
    return true;
}

#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--einmal") == 0) return einmal(argv[2], argv[3]);
#ifdef LORVO_BENCH_VOLL
    int runden = 5;
    std::optional<fs::path> gegen;
    std::vector<Baum> baeume;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runden" && i + 1 < argc) {
            runden = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--gegen" && i + 1 < argc) {
            gegen = fs::absolute(argv[++i]);
        } else if (auto b = baum_lesen(a)) {
            baeume.push_back(*b);
        } else {
            std::fprintf(stderr, "usage: %s [--runden N] [--gegen OTHER] [FILESxKiB | FILES/MiB]...\n", argv[0]);
            return 2;
        }
    }
    if (baeume.empty())
        for (char const* s : {"2000/128", "10000x4", "10000/1024"}) baeume.push_back(*baum_lesen(s));
    char vorlage[] = "/var/tmp/lorvo-bench-umzug-XXXXXX";
    if (!::mkdtemp(vorlage)) return 1;
    fs::path basis = vorlage;
    fs::path selbst = fs::read_symlink("/proc/self/exe");
    std::printf("shared machine: other builds may run at the same time; load now: %s\n", last().c_str());
    int fehler = 0;
    for (auto const& b : baeume)
        if (!messen(basis, selbst, gegen, b, runden)) ++fehler;
    std::error_code ec;
    fs::remove_all(basis, ec);
    return fehler == 0 ? 0 : 1;
#else
    std::fprintf(stderr, "usage: %s --einmal OLD NEW\n", argv[0]);
    return 2;
#endif
}
