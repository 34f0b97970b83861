#pragma once
#include <cstdint>

namespace gemeinsam {

// Whole seconds / milliseconds since 1970 by the system clock; 0 before 1970.
std::uint64_t jetzt_s();
std::uint64_t jetzt_ms();

}  // namespace gemeinsam
