// Commands waiting for the switch lock hold no worker thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "lib/befehl.h"
#include "ordnerwahl/sperre.h"
#include "support/ordner_fixture.h"

namespace {

using namespace std::chrono_literals;
using aufruf::json;

struct Sperre : test::FrischesKonto {
    // Dispatched without waiting for the answer.
    std::future<aufruf::Rueckgabe> schicken(std::string name, json argumente) {
        auto versprechen = std::make_shared<std::promise<aufruf::Rueckgabe>>();
        auto zukunft = versprechen->get_future();
        aufruf::Aufruf a;
        a.name = std::move(name);
        a.argumente = std::move(argumente);
        EXPECT_TRUE(lib::befehl_verteilen(*app, std::move(a),
                                          [versprechen](aufruf::Rueckgabe r) { versprechen->set_value(std::move(r)); }));
        return zukunft;
    }
};

TEST_F(Sperre, CommandsWithoutTheLockAnswerWhileItIsHeld) {
    starten();
    ASSERT_EQ(rufen("ordner_wurzel")["erreichbar"], true);
    auto sperre = app->zustand<ordnerwahl::Sperre>();
    sperre->mutex.lock();  // held exclusively, as during a move

    // More file commands than the pool has threads.
    unsigned const anzahl = std::max(40u, 4 * std::thread::hardware_concurrency() + 8);
    std::vector<std::future<aufruf::Rueckgabe>> warten;
    for (unsigned i = 0; i < anzahl; ++i) warten.push_back(schicken("ordner_stat", {{"path", ""}}));
    auto oeffnen = schicken("ordner_oeffnen", {{"id", "konto"}});

    auto waehlen = schicken("ordner_waehlen", {{"name", "Neu"}});
    bool beantwortet = waehlen.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(beantwortet) << "ordner_waehlen waited behind the lock";
    EXPECT_EQ(warten.front().wait_for(0s), std::future_status::timeout);  // still behind the lock
    sperre->mutex.unlock();

    if (beantwortet) {
        EXPECT_EQ(test::als_json(waehlen.get())["befund"]["pfad"], (doku / "Neu").string());
    }
    for (auto& w : warten) EXPECT_EQ(test::ausgang(w.get()), "ok");
    EXPECT_EQ(test::als_json(oeffnen.get())["ok"], true);
}

}  // namespace
