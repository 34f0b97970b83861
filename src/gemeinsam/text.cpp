#include "gemeinsam/text.h"

#include <cstdint>

namespace gemeinsam {

std::string utf8_verlustbehaftet(std::string_view s) {
    static constexpr char ersatz[] = "\xEF\xBF\xBD";
    std::string aus;
    aus.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<std::uint8_t>(s[i]);
        std::size_t laenge = 0;
        std::uint32_t min = 0;
        if (b < 0x80) {
            aus.push_back(static_cast<char>(b));
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            laenge = 2, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            laenge = 3, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            laenge = 4, min = 0x10000;
        } else {
            aus += ersatz;
            ++i;
            continue;
        }
        std::uint32_t cp = b & (0xFF >> (laenge + 1));
        std::size_t j = 1;
        for (; j < laenge && i + j < s.size(); ++j) {
            auto f = static_cast<std::uint8_t>(s[i + j]);
            if ((f & 0xC0) != 0x80) break;
            cp = (cp << 6) | (f & 0x3F);
        }
        if (j < laenge || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // One replacement for the maximal invalid prefix, as decoders usually do.
            aus += ersatz;
            i += j;
            continue;
        }
        aus.append(s.substr(i, laenge));
        i += laenge;
    }
    return aus;
}

}  // namespace gemeinsam
