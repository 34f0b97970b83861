// The switch lock lets a waiting writer in although readers keep overlapping,
// and a grant lets the lock go with its last copy.
#include "gemeinsam/vorrang.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ablage/sperre.h"
#include "support/warten.h"

namespace {

using namespace std::chrono_literals;
using Vorrang = gemeinsam::SchreiberVorrang;
using Griff = Vorrang::Griff;

// Takes the lock at once; fails when it is not free.
Griff sofort(Vorrang& sperre, bool exklusiv) {
    Griff g;
    sperre.anfordern(exklusiv, [&](Griff x) { g = std::move(x); });
    EXPECT_TRUE(g) << "not granted at once";
    return g;
}

TEST(SchreiberVorrang, AWaitingWriterIsNotHeldOffByOverlappingReaders) {
    Vorrang sperre;
    std::atomic<bool> ende{false};
    std::atomic<int> zugleich{0}, hoechstens{0};
    std::vector<std::thread> leser;
    for (int i = 0; i < 4; ++i)
        leser.emplace_back([&] {
            while (!ende) {
                std::promise<Griff> p;
                sperre.anfordern(false, [&](Griff g) { p.set_value(std::move(g)); });
                Griff g = p.get_future().get();
                int n = ++zugleich;
                for (int alt = hoechstens; n > alt && !hoechstens.compare_exchange_weak(alt, n);) {
                }
                std::this_thread::sleep_for(2ms);  // the readers' holds overlap all the time
                --zugleich;
            }
        });
    std::this_thread::sleep_for(50ms);
    std::promise<void> drin;
    sperre.anfordern(true, [&](Griff) {
        EXPECT_EQ(zugleich.load(), 0);  // exclusive: no reader inside
        drin.set_value();
    });
    bool rechtzeitig = drin.get_future().wait_for(test::frist(3s)) == std::future_status::ready;
    ende = true;
    for (auto& t : leser) t.join();
    EXPECT_TRUE(rechtzeitig) << "the writer waited more than " << test::frist(3s).count() << " s";
    EXPECT_GT(hoechstens.load(), 1) << "readers never shared the lock";
}

// A waiting writer goes before later readers; each continuation runs on the
// thread whose release grants it, with the grant.
TEST(SchreiberVorrang, RequestsKeepTheOrderAndGetTheirKind) {
    Vorrang sperre;
    std::vector<std::string> reihe;
    Griff leser = sofort(sperre, false);
    EXPECT_FALSE(leser.exklusiv());
    Griff schreiber, spaeter;
    sperre.anfordern(true, [&](Griff g) {
        reihe.push_back("schreiber");
        schreiber = std::move(g);
    });
    sperre.anfordern(false, [&](Griff g) {
        reihe.push_back("leser");
        spaeter = std::move(g);
    });
    EXPECT_TRUE(reihe.empty());  // behind the reader, and the reader behind the writer
    leser.loslassen();
    EXPECT_EQ(reihe, std::vector<std::string>{"schreiber"});
    EXPECT_TRUE(schreiber.exklusiv());
    schreiber.loslassen();
    EXPECT_EQ(reihe, (std::vector<std::string>{"schreiber", "leser"}));
    spaeter.loslassen();
    sofort(sperre, true);  // free again
}

// A grant as a value goes from thread to thread: the lock stays held while a
// copy is left, and goes once, with the last one.
TEST(SchreiberVorrang, AGrantHeldAsAValueGoesWithItsLastCopy) {
    Vorrang sperre;
    Griff griff = sofort(sperre, true);
    std::vector<std::string> reihe;
    Griff danach;
    sperre.anfordern(false, [&](Griff g) {
        reihe.push_back("leser");
        danach = std::move(g);
    });
    std::thread([kopie = griff]() mutable { kopie.loslassen(); }).join();
    EXPECT_TRUE(reihe.empty());  // still held: the first copy is left
    std::thread([g = std::move(griff)]() mutable { g.loslassen(); }).join();
    EXPECT_EQ(reihe, std::vector<std::string>{"leser"});
}

// Code that needs the lock says which kind; a grant that does not cover it
// fails at once instead of waiting behind itself.
TEST(SchreiberVorrang, AskingForMoreThanTheGrantFailsAtOnce) {
    ablage::Sperre sperre;
    std::optional<ablage::GeteilterGriff> geteilt;
    sperre.anfordern<ablage::GeteilterGriff>([&](ablage::GeteilterGriff g) { geteilt = std::move(g); });
    ASSERT_TRUE(geteilt && *geteilt);
    // Shared, not exclusive: a second shared grant comes at once, an exclusive one waits.
    std::optional<ablage::GeteilterGriff> daneben;
    sperre.anfordern<ablage::GeteilterGriff>([&](ablage::GeteilterGriff g) { daneben = std::move(g); });
    EXPECT_TRUE(daneben);
    std::optional<ablage::ExklusiverGriff> allein;
    sperre.anfordern<ablage::ExklusiverGriff>([&](ablage::ExklusiverGriff g) { allein = std::move(g); });
    EXPECT_FALSE(allein);
    EXPECT_NO_THROW(ablage::griff_verlangen(*geteilt));
    // Asking for more than a shared grant is a type error now, not a run-time one.
    static_assert(!std::is_convertible_v<ablage::GeteilterGriff, ablage::ExklusiverGriff>);
    // No grant is made but by the lock; one let go covers nothing.
    static_assert(!std::is_default_constructible_v<ablage::GeteilterGriff>);
    static_assert(!std::is_default_constructible_v<ablage::ExklusiverGriff>);
    geteilt->loslassen();
    EXPECT_THROW(ablage::griff_verlangen(*geteilt), std::logic_error);
    daneben.reset();
    ASSERT_TRUE(allein);
    ablage::ExklusiverGriff kopie = *allein;
    kopie.loslassen();
    EXPECT_THROW(ablage::griff_verlangen(kopie), std::logic_error);
    EXPECT_NO_THROW(ablage::griff_verlangen(*allein));  // the other copy still holds it
}

}  // namespace
