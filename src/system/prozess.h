#pragma once
#include <cstdint>

namespace sys {

// This process's id.
std::uint32_t prozess_id();

}  // namespace sys
