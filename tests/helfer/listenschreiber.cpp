// Rewrites a list file in a loop, alternating two versions, until it is killed.
#include <cstdio>
#include <string>

#include "ordnerliste/liste.h"

namespace {

ordnerliste::Ordnerliste version(int n) {
    ordnerliste::Ordnerliste l;
    l.v = 1;
    l.aktiv = "konto";
    l.ordner.push_back({"konto", "konto", std::nullopt, std::nullopt, 1, gemeinsam::json::object()});
    // Two versions of clearly different sizes, large enough to need several blocks.
    int eintraege = n == 0 ? 63 : 3;
    for (int i = 0; i < eintraege; ++i) {
        char id[12];
        std::snprintf(id, sizeof id, "o%010d", i);
        ordnerliste::Eintrag e{id, "lokal", "Ordner " + std::to_string(i), "/daten/" + std::to_string(n) + "/" + id,
                               static_cast<std::uint64_t>(n), gemeinsam::json::object()};
        e.zusatz["text"] = std::string(200, static_cast<char>('a' + n));
        l.ordner.push_back(std::move(e));
    }
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--version") {
        // Prints a version as it is written, for the checking side.
        std::fputs(gemeinsam::json_kompakt(ordnerliste::liste_json(version(std::stoi(argv[2])))).c_str(), stdout);
        return 0;
    }
    if (argc != 2) return 2;
    for (unsigned i = 0;; ++i) {
        auto s = ordnerliste::liste_schreiben(argv[1], version(static_cast<int>(i % 2)));
        if (!s) {
            std::fprintf(stderr, "%s\n", s.fehler().c_str());
            return 1;
        }
    }
}
