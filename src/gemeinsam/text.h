#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace gemeinsam {

// The bytes read as UTF-8; every invalid sequence becomes U+FFFD.
std::string utf8_verlustbehaftet(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool ist_utf8(std::string_view bytes);

// True when the text is empty or only Unicode white space.
bool nur_leerraum(std::string_view text);

// A path as text: the lossy conversion of its bytes.
std::string pfad_text(std::filesystem::path const& pfad);

// Lower case by the full Unicode mapping (valid UTF-8 expected).
std::string klein(std::string_view text);

}  // namespace gemeinsam
