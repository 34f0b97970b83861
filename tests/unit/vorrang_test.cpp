// The switch lock lets a waiting writer in although readers keep overlapping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "gemeinsam/vorrang.h"

namespace {

using namespace std::chrono_literals;

TEST(SchreiberVorrang, AWaitingWriterIsNotHeldOffByOverlappingReaders) {
    gemeinsam::SchreiberVorrang sperre;
    std::atomic<bool> ende{false};
    std::atomic<int> zugleich{0}, hoechstens{0};
    std::vector<std::thread> leser;
    for (int i = 0; i < 4; ++i)
        leser.emplace_back([&] {
            while (!ende) {
                std::shared_lock l(sperre);
                int n = ++zugleich;
                for (int alt = hoechstens; n > alt && !hoechstens.compare_exchange_weak(alt, n);) {
                }
                std::this_thread::sleep_for(2ms);  // the readers' holds overlap all the time
                --zugleich;
            }
        });
    std::this_thread::sleep_for(50ms);
    std::atomic<bool> drin{false};
    std::thread schreiber([&] {
        std::unique_lock l(sperre);
        EXPECT_EQ(zugleich.load(), 0);  // exclusive: no reader inside
        drin = true;
    });
    for (int i = 0; i < 300 && !drin; ++i) std::this_thread::sleep_for(10ms);
    bool rechtzeitig = drin;
    ende = true;
    schreiber.join();
    for (auto& t : leser) t.join();
    EXPECT_TRUE(rechtzeitig) << "the writer waited more than 3 s";
    EXPECT_GT(hoechstens.load(), 1) << "readers never shared the lock";
}

TEST(SchreiberVorrang, TryLocks) {
    gemeinsam::SchreiberVorrang sperre;
    ASSERT_TRUE(sperre.try_lock_shared());
    EXPECT_FALSE(sperre.try_lock());
    EXPECT_TRUE(sperre.try_lock_shared());
    sperre.unlock_shared();
    sperre.unlock_shared();
    ASSERT_TRUE(sperre.try_lock());
    EXPECT_FALSE(sperre.try_lock_shared());
    sperre.unlock();
}

}  // namespace
