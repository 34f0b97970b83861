#pragma once
// A test waits for the condition it stands on, not for a number of rounds: on
// a shared machine a fixed count of short sleeps runs out before a slow writer
// or thread gets there. The bound that stays (a wait for something that may
// never come) stretches by LORVO_TEST_ZEIT, the factor the test command sets
// from the machine's load, as the per-test bound does.
#include <chrono>
#include <cstdlib>
#include <thread>

namespace test {

inline long zeitfaktor() {
    char const* t = std::getenv("LORVO_TEST_ZEIT");
    long f = t ? std::atol(t) : 1;
    return f > 1 ? f : 1;
}

template <class Dauer>
Dauer frist(Dauer d) {
    return d * zeitfaktor();
}

// Polls until `bedingung` holds or `hoechstens` (stretched) has passed;
// answers whether it held.
template <class F>
bool warten_bis(F&& bedingung, std::chrono::milliseconds hoechstens = std::chrono::seconds(60),
                std::chrono::microseconds takt = std::chrono::milliseconds(1)) {
    auto ende = std::chrono::steady_clock::now() + frist(hoechstens);
    while (!bedingung()) {
        if (std::chrono::steady_clock::now() > ende) return bedingung();
        std::this_thread::sleep_for(takt);
    }
    return true;
}

}  // namespace test
