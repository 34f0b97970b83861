#pragma once
// Stress tests (swap races, kill loops) run fewer rounds where every round is
// slow: under the sanitizers LORVO_TEST_UMFANG=10 runs a tenth of them.
#include <algorithm>
#include <cstdlib>

namespace test {

inline long runden(long voll, long mindestens = 1) {
    char const* t = std::getenv("LORVO_TEST_UMFANG");
    long teiler = t ? std::atol(t) : 1;
    return teiler > 1 ? std::max(mindestens, voll / teiler) : voll;
}

}  // namespace test
