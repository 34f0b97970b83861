/*
 * Reads the system clock as whole seconds or milliseconds since the epoch; duration_cast drops any
 * fraction.
 */
#include "gemeinsam/zeit.h"

#include <chrono>

namespace gemeinsam {

namespace {
template <class Einheit>
std::uint64_t seit_1970() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 yields 0 rather than a wrapped unsigned value.
    if (d.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<Einheit>(d).count());
}
}  // namespace

std::uint64_t jetzt_s() { return seit_1970<std::chrono::seconds>(); }
std::uint64_t jetzt_ms() { return seit_1970<std::chrono::milliseconds>(); }

}  // namespace gemeinsam
