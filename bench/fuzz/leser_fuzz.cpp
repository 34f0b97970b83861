// libFuzzer target for the readers of command bodies, ordnerliste.json,
// .lorvo-ordner.json and ordner.json: no input may crash them, and whatever
// they accept must come back unchanged through the writer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "aufruf/aufruf.h"
#include "gemeinsam/json.h"
#include "ordnerliste/eintrag.h"
#include "ordnerliste/marke.h"
#include "ordnerwahl/konfig.h"

namespace {

void pruefen(bool bedingung) {
    if (!bedingung) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* daten, std::size_t groesse) {
    std::string_view text(reinterpret_cast<char const*>(daten), groesse);

    aufruf::Aufruf aufruf;
    aufruf.name = "ordner_merken";
    aufruf.json_text = std::string(text);
    if (aufruf::argumente_lesen(aufruf)) {
        auto wieder = gemeinsam::json_lesen(gemeinsam::json_kompakt(*aufruf.argumente), {}, aufruf::max_json_tiefe);
        pruefen(wieder.ok() && *wieder == *aufruf.argumente);
        gemeinsam::json_sortieren(*aufruf.argumente);
        pruefen(gemeinsam::json_tiefe(*aufruf.argumente, aufruf::max_json_tiefe) <= aufruf::max_json_tiefe);
    }

    if (auto liste = ordnerliste::liste_parsen(text)) {
        auto b = ordnerliste::liste_bereinigen(*liste, 1);
        auto wieder = ordnerliste::liste_parsen(gemeinsam::json_schoen(ordnerliste::liste_json(b.liste)));
        pruefen(wieder.ok() && *wieder == b.liste);
        pruefen(!ordnerliste::liste_bereinigen(*wieder, 1).geaendert);
    }
    if (auto marke = ordnerliste::marke_parsen(text)) {
        auto wieder = ordnerliste::marke_parsen(gemeinsam::json_schoen(ordnerliste::marke_json(*marke)));
        pruefen(wieder && *wieder == *marke);
    }
    if (auto konfig = ordnerwahl::konfig_parsen(text)) {
        auto wieder = ordnerwahl::konfig_parsen(gemeinsam::json_schoen(ordnerwahl::konfig_json(*konfig)));
        pruefen(wieder.ok() && *wieder == *konfig);
    }
    return 0;
}
