// libFuzzer target for the chunk store: random chunk headers, orders,
// duplicates, partial reads, readers that let go late and ages through the
// sweep. The store never holds more than its caps, gives everything back once
// every upload is gone, and a closed body is exactly what was written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "schale/stuecke.h"

namespace {

using schale::Stueckkopf;
using schale::Stuecklager;

void pruefen(bool bedingung) {
    if (!bedingung) std::abort();
}

// The byte every upload of this id holds at `pos`.
unsigned char muster(std::string const& id, std::uint64_t pos) {
    return static_cast<unsigned char>(pos * 131 + static_cast<unsigned char>(id[0]) * 7);
}

// Mostly sizes near the limits, sometimes one that overflows any sum.
std::uint64_t gesamt(std::uint8_t b) {
    return b & 0x80 ? ~std::uint64_t(0) - (b & 3) : b % 80u;
}

struct Eingabe {
    std::uint8_t const* d;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *d++;
    }
};

struct Lesend {
    Stuecklager::Platz platz;
    Stueckkopf kopf;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* daten, std::size_t groesse) {
    Eingabe e{daten, groesse};
    Stuecklager::Grenzen g;
    g.stueck = 4 + e.byte() % 13;
    g.gesamt = 64;
    g.alle = 100;
    g.offen = 3;
    g.alter = std::chrono::seconds(1);
    Stuecklager l(g);
    auto jetzt = Stuecklager::Uhr::time_point{} + std::chrono::hours(1);
    std::vector<Lesend> lesend;
    char const* ids[] = {"a", "b", "c", "d"};
    char const* befehle[] = {"ordner_schreiben", "datei_speichern"};

    while (e.n > 0) {
        switch (e.byte() % 7) {
            case 0: {  // a chunk begins
                Stueckkopf k{ids[e.byte() % 4], e.byte() % 20u, false, e.byte() % 20u, gesamt(e.byte())};
                auto p = l.stueck_beginnen(k, befehle[e.byte() % 2], jetzt);
                if (p) {
                    pruefen(p->laenge <= g.stueck && p->upload);
                    lesend.push_back({std::move(*p), k});
                }
                break;
            }
            case 1: {  // a reader writes what arrived and finishes
                if (lesend.empty()) break;
                std::size_t i = e.byte() % lesend.size();
                auto& r = lesend[i];
                std::uint8_t art = e.byte();
                std::size_t gelesen = art % 4 == 0 ? e.byte() % (r.platz.laenge + 2) : r.platz.laenge;
                std::uint64_t anfang = r.kopf.index * g.stueck;
                for (std::size_t j = 0; j < std::min(gelesen, r.platz.laenge); ++j)
                    r.platz.ziel[j] = static_cast<char>(muster(r.kopf.id, anfang + j));
                l.stueck_fertig(r.platz, r.kopf, gelesen, art % 7 == 0, jetzt);
                lesend.erase(lesend.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
            case 2: {  // a reader lets go without finishing
                if (!lesend.empty())
                    lesend.erase(lesend.begin() + static_cast<std::ptrdiff_t>(e.byte() % lesend.size()));
                break;
            }
            case 3:
                l.abbrechen(ids[e.byte() % 4], "Test");
                break;
            case 4: {  // the closing request
                Stueckkopf k{ids[e.byte() % 4], 0, true, e.byte() % 20u, gesamt(e.byte())};
                auto koerper = l.abschliessen(k, befehle[e.byte() % 2], jetzt);
                if (koerper) {
                    auto b = koerper->bytes();
                    pruefen(b.size() == k.gesamt);
                    for (std::size_t j = 0; j < b.size(); ++j)
                        pruefen(static_cast<unsigned char>(b[j]) == muster(k.id, j));
                }
                break;
            }
            case 5:  // time passes, the sweep runs
                jetzt += std::chrono::milliseconds(e.byte() * 20);
                l.aufraeumen(jetzt);
                break;
            case 6: {  // a header as the page sends it
                std::string text;
                for (std::uint8_t n = e.byte() % 32; n > 0 && e.n > 0; --n)
                    text += static_cast<char>(e.byte());
                if (auto k = schale::stueckkopf_lesen(text)) pruefen(!k->id.empty() && k->id.size() <= 64);
                break;
            }
        }
        pruefen(l.belegt() <= g.alle);
        pruefen(l.offen() <= g.offen);
    }
    lesend.clear();
    pruefen(!l.aufraeumen(jetzt + std::chrono::seconds(2)));
    pruefen(l.offen() == 0 && l.belegt() == 0);
    return 0;
}
