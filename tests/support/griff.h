#pragma once
// Holds the switch lock from a test, as a switch or a folder command holds it.
#include <gtest/gtest.h>

#include "ablage/sperre.h"

namespace test {

// The grant, taken at once; a lock already held fails the test.
inline ablage::GeteilterGriff halten(ablage::Sperre& sperre, bool exklusiv) {
    ablage::GeteilterGriff gehalten;
    sperre.anfordern(exklusiv, [&](ablage::GeteilterGriff g) { gehalten = std::move(g); });
    EXPECT_TRUE(gehalten) << "the lock was not free";
    return gehalten;
}

}  // namespace test
