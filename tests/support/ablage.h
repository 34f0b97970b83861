#pragma once
// The folder store the set-up built, for tests that look at its states.
#include <stdexcept>

#include "ablage/ablage.h"
#include "schale/schale.h"

namespace test {

inline ablage::Ablage& ablage_von(schale::App& app) {
    auto a = app.zustand<ablage::Ablage>();
    if (!a) throw std::logic_error("die Ablage ist nicht eingerichtet");
    return *a;
}

}  // namespace test
