// Serving every embedded asset through the asset scheme's lookup (Brotli
// decompression per request) versus handing out the same bytes kept
// uncompressed in memory.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "lib/kontext.h"

int main(int argc, char** argv) {
    // Passes come from the first argument, 50 without one; both timings are divided by this count,
    // giving microseconds per pass over every asset.
    int runden = argc > 1 ? std::atoi(argv[1]) : 50;
    auto kontext = lib::kontext_bauen();
    // The transparent std::less<> lets find take a.schluessel as it is, without building a
    // std::string key.
    std::map<std::string, std::string, std::less<>> roh;
    std::size_t komprimiert = 0, gesamt = 0;
    for (auto const& a : kontext.assets) {
        auto s = lib::seite_liefern(kontext, a.schluessel);
        // An asset that cannot be served ends the run with exit code 1 before any timing, so every
        // key looked up below is in roh.
        if (!s) return 1;
        roh.emplace(std::string(a.schluessel), s->bytes);
        komprimiert += a.brotli.size();
        gesamt += s->bytes.size();
    }
    using Uhr = std::chrono::steady_clock;
    // Each result is added into a volatile, so the compiler cannot drop the lookups and copies
    // whose values are otherwise unused.
    volatile std::size_t senke = 0;

    auto t0 = Uhr::now();
    for (int r = 0; r < runden; ++r)
        for (auto const& a : kontext.assets) senke = senke + lib::seite_liefern(kontext, a.schluessel)->bytes.size();
    auto t1 = Uhr::now();
    for (int r = 0; r < runden; ++r)
        for (auto const& a : kontext.assets) {
            std::string kopie = roh.find(a.schluessel)->second;  // a response owns its bytes
            senke = senke + kopie.size();
        }
    auto t2 = Uhr::now();

    double mit = std::chrono::duration<double, std::micro>(t1 - t0).count() / runden;
    double ohne = std::chrono::duration<double, std::micro>(t2 - t1).count() / runden;
    std::printf("assets: %zu files, %zu bytes (%zu compressed)\n", kontext.assets.size(), gesamt, komprimiert);
    std::printf("all assets via the asset scheme: %.1f us; uncompressed copy: %.1f us; ratio %.2f\n", mit, ohne,
                mit / ohne);
    return 0;
}
