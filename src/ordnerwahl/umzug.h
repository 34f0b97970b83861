#pragma once
// The folder move: copies the account folder's content into the new folder,
// proves every copy byte for byte and never changes the old folder.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "ablage/konfig.h"
#include "schale/schale.h"

namespace ordnerwahl {


struct Bericht {
    std::uint64_t kopiert = 0;
    std::uint64_t gleich = 0;
    std::uint64_t bytes = 0;
    std::uint64_t ordner = 0;
    std::uint64_t ausgelassen = 0;
    std::vector<ablage::Umbenannt> umbenannt;
};

inline constexpr char const* umzug_ereignis = "lorvo-ordner-umzug";

nlohmann::ordered_json bericht_json(Bericht const& bericht);

// Runs on the blocking pool; reads the cancel flag of `Wahl` throughout.
// The error texts are the page's: "abgebrochen", "Schlussprüfung: …", ….
gemeinsam::Ergebnis<Bericht> umzug_ausfuehren(schale::App& app, std::optional<std::filesystem::path> const& alt,
                                              std::filesystem::path const& neu);

}  // namespace ordnerwahl
