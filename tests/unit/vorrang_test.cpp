// The switch lock lets a waiting writer in although readers keep overlapping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <string>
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

// Asked for without waiting: the continuation runs once granted, a waiting
// writer still before later readers, and the grant lets its thread's own
// blocking calls through.
TEST(SchreiberVorrang, AsynchronousRequestsKeepTheOrder) {
    gemeinsam::SchreiberVorrang sperre;
    std::vector<std::string> reihe;
    sperre.lock_shared();  // a reader inside
    sperre.anfordern(true, [&] { reihe.push_back("schreiber"); });
    sperre.anfordern(false, [&] { reihe.push_back("leser"); });
    EXPECT_FALSE(sperre.try_lock_shared());  // behind the waiting writer
    EXPECT_TRUE(reihe.empty());
    sperre.unlock_shared();  // the writer's turn, on this thread
    EXPECT_EQ(reihe, std::vector<std::string>{"schreiber"});
    {
        gemeinsam::SchreiberVorrang::Gewaehrt g(sperre, true);
        std::unique_lock l(sperre);  // passes through the grant
        std::shared_lock s(sperre);
    }  // released: the reader follows
    EXPECT_EQ(reihe, (std::vector<std::string>{"schreiber", "leser"}));
    {
        gemeinsam::SchreiberVorrang::Gewaehrt g(sperre, false);
        EXPECT_FALSE(sperre.try_lock());
    }
    sperre.anfordern(true, [&] { reihe.push_back("frei"); });  // free: at once
    EXPECT_EQ(reihe.back(), "frei");
    sperre.unlock();
    EXPECT_TRUE(sperre.try_lock());
    sperre.unlock();
}

// A grant as a value goes from thread to thread: the lock stays held while no
// thread marks it, and goes once, with its last copy.
TEST(SchreiberVorrang, AGrantHeldAsAValueGoesWithItsLastCopy) {
    gemeinsam::SchreiberVorrang sperre;
    gemeinsam::SchreiberVorrang::Griff griff;
    sperre.anfordern(true, [&](gemeinsam::SchreiberVorrang::Griff g) { griff = std::move(g); });
    ASSERT_TRUE(griff);
    std::vector<std::string> reihe;
    sperre.anfordern(false, [&] { reihe.push_back("leser"); });
    std::thread([&, kopie = griff]() mutable {
        gemeinsam::SchreiberVorrang::Gewaehrt g(std::move(kopie));
        std::unique_lock l(sperre);  // passes through on this thread
    }).join();
    EXPECT_TRUE(reihe.empty());  // still held: the first copy is left
    EXPECT_FALSE(sperre.try_lock_shared());
    std::thread([g = std::move(griff)]() mutable { g.loslassen(); }).join();
    EXPECT_EQ(reihe, std::vector<std::string>{"leser"});
    sperre.unlock_shared();
    EXPECT_TRUE(sperre.try_lock());
    sperre.unlock();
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
