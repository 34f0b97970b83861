#pragma once
// The embedded asset map, generated at build time from www/.
#include <cstddef>
#include <span>
#include <string_view>

namespace lib {

struct Asset {
    std::string_view schluessel;  // "/app.html", "/js/desktop.js", ...
    std::string_view brotli;      // the file's bytes as one Brotli stream
};

// Sorted by key, byte for byte.
std::span<Asset const> assets();

}  // namespace lib
