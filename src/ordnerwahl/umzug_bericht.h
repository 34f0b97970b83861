#pragma once
// What a finished move reports: counts and the names it had to change.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "ablage/konfig.h"

namespace ordnerwahl {

struct Bericht {
    std::uint64_t kopiert = 0;
    std::uint64_t gleich = 0;
    std::uint64_t bytes = 0;
    std::uint64_t ordner = 0;
    std::uint64_t ausgelassen = 0;
    std::vector<ablage::Umbenannt> umbenannt;
};

// The move's progress events, to every listener.
inline constexpr char const* umzug_ereignis = "lorvo-ordner-umzug";

nlohmann::ordered_json bericht_json(Bericht const& bericht);

}  // namespace ordnerwahl
