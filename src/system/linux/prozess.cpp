#include "system/prozess.h"

#include <unistd.h>

namespace sys {

std::uint32_t prozess_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace sys
