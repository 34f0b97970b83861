#pragma once
// Absolute addresses as a standard URL parser reads them.
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/ergebnis.h"

namespace gemeinsam {

struct Adresse {
    std::string schema;               // lower case
    std::optional<std::string> host;  // http/https: lower case, IDN as ASCII; others as written
    std::string text;                 // the normalised address
};

// Fails with the parser's text for anything but an absolute address.
Ergebnis<Adresse> adresse_lesen(std::string_view text);

}  // namespace gemeinsam
