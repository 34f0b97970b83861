// libFuzzer target for the storage check's snapshot reader: the file lies in
// the user's folder and may hold anything; no input may crash the reader, and
// whatever it accepts is written back and read again as the same snapshot.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/speicher_wache.h"

namespace {

void pruefen(bool bedingung) {
    if (!bedingung) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* daten, std::size_t groesse) {
    std::string_view text(reinterpret_cast<char const*>(daten), groesse);
    auto stand = lib::stand_lesen(text);
    if (!stand) return 0;
    auto geschrieben = lib::stand_json(*stand);
    auto wieder = lib::stand_lesen(geschrieben);
    pruefen(wieder && *wieder == *stand);
    pruefen(lib::stand_json(*wieder) == geschrieben);
    return 0;
}
