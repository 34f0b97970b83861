#include "system/prozess.h"

#include <unistd.h>

namespace sys {

std::uint32_t prozess_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::filesystem::path> programmpfad() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

}  // namespace sys
