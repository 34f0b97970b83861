/*
 * Lossy UTF-8 decoding underlies the rest: ist_utf8 compares its input with the repaired form,
 * nur_leerraum walks the repaired text with GLib, and pfad_text repairs a path's native bytes.
 */
#include "gemeinsam/text.h"

#include <glib.h>

#include <cstdint>

#include "gemeinsam/gbesitz.h"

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
        // Keeps the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        std::uint32_t cp = b & (0xFF >> (laenge + 1));
        std::size_t j = 1;
        // Stops at the first byte that is not a continuation byte or at the end of the input; j
        // then counts the bytes taken.
        for (; j < laenge && i + j < s.size(); ++j) {
            auto f = static_cast<std::uint8_t>(s[i + j]);
            if ((f & 0xC0) != 0x80) break;
            cp = (cp << 6) | (f & 0x3F);
        }
        // Catches truncated, overlong, out-of-range and surrogate sequences: C0 80 decodes to 0,
        // below 0x80, and becomes one U+FFFD for both bytes, while E2 82 followed by A gives one
        // U+FFFD and then A.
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

bool ist_utf8(std::string_view bytes) {
    for (unsigned char c : bytes)
        if (c >= 0x80) return utf8_verlustbehaftet(bytes) == bytes;
    return true;
}

bool nur_leerraum(std::string_view text) {
    gchar const* p = text.data();
    gchar const* ende = text.data() + text.size();
    std::string gueltig;
    // Repairing first keeps g_utf8_next_char on well-formed sequences; U+FFFD is not white space,
    // so such text yields false.
    if (!ist_utf8(text)) {
        gueltig = utf8_verlustbehaftet(text);
        p = gueltig.data();
        ende = gueltig.data() + gueltig.size();
    }
    for (; p < ende; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        // The White_Space property (GLib's g_unichar_isspace differs at U+0085 etc.).
        bool leer = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                    (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                    c == 0x3000;
        if (!leer) return false;
    }
    return true;
}

std::string pfad_text(std::filesystem::path const& pfad) { return utf8_verlustbehaftet(pfad.native()); }

std::string klein(std::string_view text) {
    return text_von(GText(g_utf8_strdown(text.data(), static_cast<gssize>(text.size()))));
}

}  // namespace gemeinsam
