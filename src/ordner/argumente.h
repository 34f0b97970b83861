#pragma once
// Argument reading shared by the JSON file commands.
#include <cstdint>
#include <optional>

#include "gemeinsam/ergebnis.h"
#include "aufruf/aufruf.h"

namespace ordner {

// `epoche`: absent or null is none; anything but a non-negative whole number
// is an argument error.
inline gemeinsam::Ergebnis<std::optional<std::uint64_t>> epoche_lesen(aufruf::Argumente const& a) {
    auto w = a.wert("epoche");
    if (!w || (*w)->is_null()) {
        if (!a.gueltig()) return gemeinsam::fehlschlag(a.fehler());
        return std::optional<std::uint64_t>{};
    }
    auto z = a.ganzzahl("epoche");
    if (!z) return gemeinsam::fehlschlag(z.fehler());
    return std::optional<std::uint64_t>(*z);
}

}  // namespace ordner
