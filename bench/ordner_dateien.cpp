// ordner_schreiben and ordner_lesen through the real command handler against
// a plain write+fsync and read of the same bytes, and the watcher under a
// burst of 100 000 file creations in 1 000 folders.
//
//   bench_ordner_dateien                  everything below, with ratios
//   bench_ordner_dateien grundlinie D N [K]
//                                         plain write+fsync and read of N bytes
//                                         in folder D, and the safe replace by
//                                         hand over a file that is there, each
//                                         the mean of K: "<write ms> <read ms> <hand ms>"
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/befehl.h"
#include "lib/start.h"
#include "ordner/beobachter.h"
#include "leere_app.h"
#include "schale/schale.h"
#include "schale/stuecke.h"

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

namespace {

// Just enough of a shell to run the set-up and dispatch commands.
class Leer final : public bench::LeereApp {
public:
    std::atomic<int> ereignisse{0};
    std::atomic<std::uint64_t> gemeldet{0};
    std::atomic<Uhr::rep> letztes{0};
    void senden(std::string const& name, nlohmann::ordered_json const& j) override {
        if (name != "lorvo-ordner") return;
        ++ereignisse;
        gemeldet += j["n"].get<std::uint64_t>();
        letztes = Uhr::now().time_since_epoch().count();
    }
};

aufruf::Rueckgabe rufen(schale::App& app, aufruf::Aufruf a) {
    std::promise<aufruf::Rueckgabe> p;
    auto f = p.get_future();
    lib::befehl_verteilen(app, std::move(a), [&p](aufruf::Rueckgabe r) { p.set_value(std::move(r)); });
    return f.get();
}

double ms_seit(Uhr::time_point t) { return std::chrono::duration<double, std::milli>(Uhr::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void pruefen(bool ok, char const* was) {
    if (!ok) {
        std::fprintf(stderr, "Lorvo-Desktop: bench: %s\n", was);
        std::exit(1);
    }
}

void alles(int fd, std::string const& bytes) {
    for (std::size_t w = 0; w < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + w, bytes.size() - w);
        pruefen(n > 0, "write");
        w += static_cast<std::size_t>(n);
    }
}

// The same safe replacement by hand: new file, fsync, rename over, folder fsync.
double sicher_von_hand(fs::path const& ordner, std::string const& bytes) {
    auto tmp = ordner / ".hand.tmp", ziel = ordner / "hand.bin";
    auto t = Uhr::now();
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    pruefen(fd >= 0, "open");
    alles(fd, bytes);
    pruefen(fsync(fd) == 0, "fsync");
    close(fd);
    pruefen(rename(tmp.c_str(), ziel.c_str()) == 0, "rename");
    int d = open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(d);
    close(d);
    return ms_seit(t);
}

// The physical limit: one write and fsync of the bytes.
double schreiben_grundlinie(fs::path const& pfad, std::string const& bytes) {
    auto t = Uhr::now();
    int fd = open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pruefen(fd >= 0, "open");
    alles(fd, bytes);
    pruefen(fsync(fd) == 0, "fsync");
    close(fd);
    return ms_seit(t);
}

// And one read of a whole file.
double lesen_grundlinie(fs::path const& pfad, std::string const& erwartet) {
    auto t = Uhr::now();
    int fd = open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
    pruefen(fd >= 0, "open");
    struct stat st;
    fstat(fd, &st);
    std::string gelesen(static_cast<std::size_t>(st.st_size), '\0');
    for (std::size_t r = 0; r < gelesen.size();) {
        ssize_t n = read(fd, gelesen.data() + r, gelesen.size() - r);
        pruefen(n > 0, "read");
        r += static_cast<std::size_t>(n);
    }
    close(fd);
    double ms = ms_seit(t);
    pruefen(gelesen == erwartet, "baseline read back");
    return ms;
}

std::string zufallsbytes(std::size_t n) {
    std::string b(n, '\0');
    std::mt19937_64 z(42);
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        auto v = z();
        std::memcpy(b.data() + i, &v, 8);
    }
    return b;
}

void groessen(Leer& app, fs::path const& wurzel) {
    for (std::size_t groesse : {std::size_t(1) << 20, std::size_t(64) << 20}) {
        int runden = groesse > (8u << 20) ? 9 : 45;
        std::string bytes = zufallsbytes(groesse);
        std::vector<double> host_s, host_l, basis_s, basis_l, hand_s, datei_s, stuecke_s;
        // Every write starts from a fresh copy of the bytes, as the host's
        // command gets its body: writing from fresh memory costs more.
        auto basis = [&] {
            std::string kopie = bytes;
            basis_s.push_back(schreiben_grundlinie(wurzel / "grundlinie.bin", kopie));
        };
        auto hand = [&] {
            std::string kopie = bytes;
            hand_s.push_back(sicher_von_hand(wurzel, kopie));
        };
        auto host = [&] {
            aufruf::Aufruf s;
            s.name = "ordner_schreiben";
            s.roh = bytes;
            s.kopf["x-lorvo-pfad"] = "bench%2Fdatei.bin";
            auto t = Uhr::now();
            auto r = rufen(app, std::move(s));
            host_s.push_back(ms_seit(t));
            pruefen(std::holds_alternative<aufruf::json>(r), "ordner_schreiben");

        };
        // A page's large write as the shell hands it over: the chunks into the
        // upload's file as they come (timed apart), then the command copies from it.
        auto aus_datei = [&] {
            schale::Stuecklager lager;
            lager.auslagern_nach(wurzel.parent_path().parent_path() / ".cache" / "bench-uploads");
            std::uint64_t stueck = lager.grenzen().stueck, n = bytes.size();
            std::uint64_t anzahl = (n + stueck - 1) / stueck;
            auto jetzt = schale::Stuecklager::Uhr::now();
            auto t = Uhr::now();
            for (std::uint64_t i = 0; i < anzahl; ++i) {
                schale::Stueckkopf k{"b", i, false, anzahl, n};
                auto platz = lager.stueck_beginnen(k, "ordner_schreiben", jetzt);
                pruefen(platz.ok(), "chunk");
                for (std::size_t ab = 0; ab < platz->laenge; ab += 512u << 10) {
                    std::size_t l = std::min<std::size_t>(512u << 10, platz->laenge - ab);
                    pruefen(platz->ablegen(ab, std::string_view(bytes).substr(platz->anfang + ab, l)).ok(), "chunk bytes");
                }
                pruefen(lager.stueck_fertig(*platz, k, platz->laenge, false, jetzt).ok(), "chunk done");
            }
            stuecke_s.push_back(ms_seit(t));
            auto koerper = lager.abschliessen(schale::Stueckkopf{"b", 0, true, anzahl, n}, "ordner_schreiben", jetzt);
            pruefen(koerper.ok(), "close");
            aufruf::Aufruf s;
            s.name = "ordner_schreiben";
            s.roh = std::move(*koerper).abgeben();
            pruefen(s.roh->fd() >= 0, "body in a file");
            s.kopf["x-lorvo-pfad"] = "bench%2Fdatei.bin";
            t = Uhr::now();
            auto r = rufen(app, std::move(s));
            datei_s.push_back(ms_seit(t));
            pruefen(std::holds_alternative<aufruf::json>(r), "ordner_schreiben from a file");
        };
        // Both reads of the same file, in turns first.
        auto lesen = [&](int i) {
            if (i % 2) basis_l.push_back(lesen_grundlinie(wurzel / "bench/datei.bin", bytes));
            aufruf::Aufruf l;
            l.name = "ordner_lesen";
            l.argumente = aufruf::json{{"path", "bench/datei.bin"}};
            auto t = Uhr::now();
            auto r = rufen(app, std::move(l));
            host_l.push_back(ms_seit(t));
            pruefen(std::holds_alternative<aufruf::Bytes>(r) && std::get<aufruf::Bytes>(r).inhalt() == bytes, "ordner_lesen");
            if (i % 2 == 0) basis_l.push_back(lesen_grundlinie(wurzel / "bench/datei.bin", bytes));
        };
        // Each goes first as often as the others: the page cache left by
        // the one before weighs on the next.
        for (int i = 0; i < runden; ++i) {
            std::function<void()> reihe[] = {basis, hand, host, aus_datei};
            std::rotate(reihe, reihe + i % 4, reihe + 4);
            for (auto& f : reihe) f();
            lesen(i);
        }
        double mib = static_cast<double>(groesse) / (1 << 20);
        std::printf("%4.0f MiB  ordner_schreiben %8.2f ms  write+fsync %8.2f ms  ratio %.2f\n", mib,
                    median(host_s), median(basis_s), median(host_s) / median(basis_s));
        std::printf("%4.0f MiB  ordner_schreiben %8.2f ms  by hand: new file, fsync, rename, folder fsync %8.2f ms  ratio %.2f\n",
                    mib, median(host_s), median(hand_s), median(host_s) / median(hand_s));
        std::printf("%4.0f MiB  ordner_schreiben from an upload's file %8.2f ms (its chunks into the file %8.2f ms)  by hand %8.2f ms  ratio %.2f\n",
                    mib, median(datei_s), median(stuecke_s), median(hand_s), median(datei_s) / median(hand_s));
        std::printf("%4.0f MiB  ordner_lesen     %8.2f ms  read        %8.2f ms  ratio %.2f\n", mib,
                    median(host_l), median(basis_l), median(host_l) / median(basis_l));
    }
}

double cpu_ms(rusage const& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

long status_kib(char const* schluessel) {
    std::ifstream f("/proc/self/status");
    std::string zeile;
    while (std::getline(f, zeile))
        if (zeile.rfind(schluessel, 0) == 0) return std::atol(zeile.c_str() + std::strlen(schluessel));
    return -1;
}

void sturm(Leer& app, fs::path const& wurzel) {
    fs::path ziel = wurzel / "sturm";
    fs::create_directories(ziel);
    aufruf::Aufruf b;
    b.name = "ordner_beobachten";
    b.argumente = aufruf::json::object();
    pruefen(std::holds_alternative<aufruf::json>(rufen(app, std::move(b))), "ordner_beobachten");

    // Peak memory from here on.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    long rss_vorher = status_kib("VmRSS:");
    rusage host0;
    getrusage(RUSAGE_SELF, &host0);
    auto t = Uhr::now();

    // The creator is another process, so the host's CPU time is the watcher's.
    pid_t kind = fork();
    if (kind == 0) {
        for (int d = 0; d < 1000; ++d) {
            std::string ordner = ziel.string() + "/o" + std::to_string(d);
            mkdir(ordner.c_str(), 0755);
            for (int i = 0; i < 100; ++i) {
                int fd = open((ordner + "/f" + std::to_string(i) + ".md").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    if (write(fd, "x\n", 2) != 2) _exit(3);
                    close(fd);
                }
            }
        }
        _exit(0);
    }
    int status = 0;
    rusage kind_r;
    wait4(kind, &status, 0, &kind_r);
    double erzeugen_ms = ms_seit(t);
    // Until the watcher has been quiet for well over its quiet period.
    while (app.ereignisse == 0 ||
           Uhr::now() - Uhr::time_point(Uhr::duration(app.letztes.load())) < std::chrono::milliseconds(2500))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rusage host1;
    getrusage(RUSAGE_SELF, &host1);
    long spitze = status_kib("VmHWM:");

    std::printf("burst of 100000 files in 1000 folders (%.0f ms): %d event(s), n total %llu\n", erzeugen_ms,
                app.ereignisse.load(), static_cast<unsigned long long>(app.gemeldet.load()));
    std::printf("host CPU %.1f ms  creator CPU %.1f ms  ratio %.2f\n", cpu_ms(host1) - cpu_ms(host0), cpu_ms(kind_r),
                (cpu_ms(host1) - cpu_ms(host0)) / cpu_ms(kind_r));
    std::printf("host peak memory %ld KiB, %+ld KiB over the %ld KiB before the burst\n", spitze,
                spitze - rss_vorher, rss_vorher);
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "grundlinie") {
        auto bytes = zufallsbytes(std::strtoull(argv[3], nullptr, 10));
        int mal = argc == 5 ? std::max(1, std::atoi(argv[4])) : 1;
        fs::path pfad = fs::path(argv[2]) / "grundlinie.bin";
        // The page replaces a file that is there, and so does the replace by
        // hand: in both the rename frees the old file's blocks.
        schreiben_grundlinie(fs::path(argv[2]) / "hand.bin", bytes);
        double s = 0, l = 0, h = 0;
        for (int i = 0; i < mal; ++i) {
            s += schreiben_grundlinie(pfad, bytes);
            l += lesen_grundlinie(pfad, bytes);
            fs::remove(pfad);
            h += sicher_von_hand(argv[2], bytes);
        }
        fs::remove(fs::path(argv[2]) / "hand.bin");
        std::printf("%.3f %.3f %.3f\n", s / mal, l / mal, h / mal);
        return 0;
    }
    auto frisch = bench::frisches_heim();
    pruefen(frisch.has_value(), "mkdtemp");
    fs::path heim = *frisch;
    {
        Leer app;
        pruefen(lib::einrichten(app).ok(), "set-up");
        aufruf::Aufruf w;
        w.name = "ordner_wurzel";
        w.argumente = aufruf::json::object();
        auto stand = rufen(app, std::move(w));
        fs::path wurzel = std::get<aufruf::json>(stand)["pfad"].get<std::string>();
        groessen(app, wurzel);
        sturm(app, wurzel);
        ordner::beobachter_stoppen(app);
    }
    fs::remove_all(heim);
    return 0;
}
