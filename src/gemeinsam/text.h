#pragma once
#include <string>
#include <string_view>

namespace gemeinsam {

// The bytes read as UTF-8; every invalid sequence becomes U+FFFD.
std::string utf8_verlustbehaftet(std::string_view bytes);

}  // namespace gemeinsam
