#pragma once
// Holds the switch lock from a test, as a switch or a folder command holds it.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "ablage/sperre.h"

namespace test {

// The grant, taken at once; a lock already held fails the test.
inline ablage::GeteilterGriff halten(ablage::Sperre& sperre, bool exklusiv) {
    std::optional<ablage::GeteilterGriff> gehalten;
    if (exklusiv)
        sperre.anfordern<ablage::ExklusiverGriff>(
            [&](ablage::ExklusiverGriff g) { gehalten = std::move(g); });
    else
        sperre.anfordern<ablage::GeteilterGriff>([&](ablage::GeteilterGriff g) { gehalten = std::move(g); });
    if (!gehalten) throw std::logic_error("the lock was not free");
    return *std::move(gehalten);
}

}  // namespace test
