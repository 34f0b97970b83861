/*
 * Turns the byte channel's header text into a map by lower-case name, refusing oversized text,
 * anything but a flat JSON object, and any value that is not a text.
 */
#include "schale/kanalkopf.h"

#include "gemeinsam/json.h"

namespace schale {

std::optional<std::map<std::string, std::string>> kanalkopf_lesen(std::string_view text) {
    if (text.size() > kanalkopf_max_bytes) return std::nullopt;
    // One level: an object holding texts, nothing nested.
    auto wert = gemeinsam::json_lesen(text, {}, 1);
    if (!wert || !wert->is_object()) return std::nullopt;
    std::map<std::string, std::string> kopf;
    for (auto const& [name, w] : wert->items()) {
        if (!w.is_string()) return std::nullopt;
        // Only ASCII letters are lowered; a later name that lowers to an earlier one overwrites
        // it.
        std::string klein = name;
        for (auto& c : klein)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        kopf[klein] = w.get<std::string>();
    }
    return kopf;
}

}  // namespace schale
