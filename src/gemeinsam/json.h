#pragma once
// The JSON rules the host's own files share: one writer (pretty or compact)
// and one strict reader.
#include <cstddef>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "gemeinsam/ergebnis.h"

namespace gemeinsam {

using json = nlohmann::ordered_json;

// Pretty: two blanks per level, "{}" and "[]" for empty containers, ": "
// between key and value, no line break at the end. Compact: no blanks.
// Members in their stored order; strings escaped as the JSON standard asks
// (non-ASCII kept as UTF-8); doubles in the shortest form that reads back to
// the same double, always with a fraction or an exponent.
std::string json_schoen(json const& wert);
std::string json_kompakt(json const& wert);

// The members of every object in byte order of their keys, in place, without
// recursion (an explicit stack) and without copying a subtree.
void json_sortieren(json& wert);
json json_sortiert(json wert);

// The length of the compact text, or none as soon as it passes `grenze`.
std::optional<std::size_t> json_kompakt_laenge(json const& wert, std::size_t grenze);
// The nesting depth (a scalar 0, a flat container 1); the walk stops once it
// has seen more than `grenze` levels.
std::size_t json_tiefe(json const& wert, std::size_t grenze);

// One step on the way from the top-level value to a container.
struct Stufe {
    bool ist_index = false;
    std::string schluessel;  // object member
    std::size_t index = 0;   // array element
};

// Asked for a key given twice in the object reached by `pfad`: true makes the
// text unreadable, false keeps the last value.
using DoppelRegel = std::function<bool(std::span<Stufe const> pfad, std::string_view schluessel)>;

// Containers nested deeper than this (the top-level one counts) are refused.
inline constexpr std::size_t json_max_tiefe = 127;

// Asked when a container would pass the depth limit, with the way to it: the
// number of leading steps that reach the container to give up (it is read as
// a discarded value and its text skipped), or none to refuse the whole text.
using KappRegel = std::function<std::optional<std::size_t>(std::span<Stufe const> pfad)>;

// Reads exactly one JSON value: UTF-8 only (no byte order mark), nothing but
// white space after it, finite numbers, the depth limit, and the rule for keys
// given twice. The error is a short text for diagnostics.
Ergebnis<json> json_lesen(std::string_view text, DoppelRegel const& doppelt = {},
                          std::size_t max_tiefe = json_max_tiefe, KappRegel const& kappen = {});

// Helpers for record readers: the key is one of these names.
bool ist_eines(std::string_view schluessel, std::initializer_list<std::string_view> namen);

}  // namespace gemeinsam
