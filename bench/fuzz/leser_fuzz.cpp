// libFuzzer target for the readers of command bodies, ordnerliste.json,
// .lorvo-ordner.json and ordner.json: no input may crash them, and whatever
// they accept must come back unchanged through the writer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "aufruf/aufruf.h"
#include "gemeinsam/json.h"
#include "ablage/eintrag.h"
#include "ablage/marke.h"
#include "ablage/konfig.h"

namespace {

void pruefen(bool bedingung) {
    if (!bedingung) std::abort();
}

}  // namespace

// The same bytes go through each reader independently; any failed check aborts, which libFuzzer
// reports as a crash together with the input.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* daten, std::size_t groesse) {
    std::string_view text(reinterpret_cast<char const*>(daten), groesse);

    aufruf::Aufruf aufruf;
    aufruf.name = "ordner_merken";
    aufruf.json_text = std::string(text);
    if (aufruf::argumente_lesen(aufruf)) {
        // Accepted arguments, compacted and read again under the same depth limit, must equal what
        // was read; sorting them must not push the depth past max_json_tiefe.
        auto wieder = gemeinsam::json_lesen(gemeinsam::json_kompakt(*aufruf.argumente), {}, aufruf::max_json_tiefe);
        pruefen(wieder.ok() && *wieder == *aufruf.argumente);
        gemeinsam::json_sortieren(*aufruf.argumente);
        pruefen(gemeinsam::json_tiefe(*aufruf.argumente, aufruf::max_json_tiefe) <= aufruf::max_json_tiefe);
    }

    if (auto liste = ablage::liste_parsen(text)) {
        // The cleaned list, written pretty and parsed again, must equal itself, and cleaning it a
        // second time must report no change.
        auto b = ablage::liste_bereinigen(*liste, 1);
        auto wieder = ablage::liste_parsen(gemeinsam::json_schoen(ablage::liste_json(b.liste)));
        pruefen(wieder.ok() && *wieder == b.liste);
        pruefen(!ablage::liste_bereinigen(*wieder, 1).geaendert);
    }
    // Marks and configurations must come through the same pretty write and read unchanged.
    if (auto marke = ablage::marke_parsen(text)) {
        auto wieder = ablage::marke_parsen(gemeinsam::json_schoen(ablage::marke_json(*marke)));
        pruefen(wieder && *wieder == *marke);
    }
    if (auto konfig = ablage::konfig_parsen(text)) {
        auto wieder = ablage::konfig_parsen(gemeinsam::json_schoen(ablage::konfig_json(*konfig)));
        pruefen(wieder.ok() && *wieder == *konfig);
    }
    return 0;
}
