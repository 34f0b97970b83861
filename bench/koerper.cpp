// Reading a command body: 10^5 distinct keys (just under the size cap) as the
// dispatcher reads them, against an unordered parse of the same text by the
// JSON library, and one body nested 10^5 deep (refused), in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aufruf/aufruf.h"

namespace {

using Uhr = std::chrono::steady_clock;

std::string schluessel_koerper(std::size_t n) {
    static char const zeichen[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string t = R"({"path":"")";
    for (std::size_t i = 0; i < n; ++i) {
        t += ",\"";
        for (std::size_t k = i; k; k /= 62) t += zeichen[k % 62];
        t += "\":1";
    }
    return t + "}";
}

template <class F>
double median_ms(int runden, F f) {
    std::vector<double> zeiten;
    for (int i = 0; i < runden; ++i) {
        auto t0 = Uhr::now();
        f();
        zeiten.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t0).count());
    }
    std::sort(zeiten.begin(), zeiten.end());
    return zeiten[zeiten.size() / 2];
}

bool lesen(std::string const& text) {
    aufruf::Aufruf a;
    a.name = "ordner_stat";
    a.json_text = text;
    return aufruf::argumente_lesen(a).ok();
}

}  // namespace

int main(int argc, char** argv) {
    int runden = argc > 1 ? std::atoi(argv[1]) : 9;
    std::string const viele = schluessel_koerper(100000);
    std::string const tief = R"({"path":"","epoche":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    if (!lesen(viele) || lesen(tief)) return 1;

    double basis = median_ms(runden, [&] { return nlohmann::json::parse(viele).size(); });
    double schluessel = median_ms(runden, [&] { (void)lesen(viele); });
    double tiefe = median_ms(runden, [&] { (void)lesen(tief); });
    std::printf("10^5 Schlüssel (%zu Bytes): %.1f ms, Bibliothek ungeordnet %.1f ms, Verhältnis %.2f\n", viele.size(),
                schluessel, basis, schluessel / basis);
    std::printf("10^5 tief (abgelehnt): %.2f ms, Verhältnis %.3f\n", tiefe, tiefe / basis);
    return 0;
}
