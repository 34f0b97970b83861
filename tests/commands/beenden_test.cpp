// The quit handshake through the real command handler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "beenden/beenden.h"
#include "support/testschale.h"

namespace {

using beenden::Anfrage;
using schale::Laufereignis;

// The fixture registers a real Beenden state; schliessen sends a close request for the window main
// and returns whether the handler holds that close.
struct Handshake : ::testing::Test {
    test::Testschale app;
    void SetUp() override { app.verwalten(std::make_shared<beenden::Beenden>()); }
    bool schliessen() {
        return beenden::ereignis_behandeln(app, {Laufereignis::Art::schliessen_angefragt, {}, "main", false});
    }
};

TEST_F(Handshake, CloseSendsOneEventAndThePageConfirms) {
    EXPECT_TRUE(schliessen());
    EXPECT_TRUE(schliessen());  // a second close while waiting: held, nothing sent
    auto ev = app.ereignisse();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "lorvo-beenden");
    // nr numbers the handshake, grund gives the cause of a window close, and frist_ms is the
    // deadline given to the page.
    EXPECT_EQ(ev[0].nutzlast.dump(), R"({"nr":1,"grund":"fenster","frist_ms":1500})");

    // A confirmation with a number other than the pending one is refused and leaves the quit
    // pending; nr 1 ends it with exit code 0, and repeating it afterwards is refused.
    EXPECT_EQ(test::als_json(app.rufen("beenden_bereit", {{"nr", 2}})), false);
    EXPECT_EQ(test::als_json(app.rufen("beenden_bereit", {{"nr", 1}})), true);
    EXPECT_EQ(app.exits(), std::vector<int>{0});
    EXPECT_EQ(test::als_json(app.rufen("beenden_bereit", {{"nr", 1}})), false);
    EXPECT_FALSE(schliessen());  // over: the close is let go
}

TEST_F(Handshake, ExitWithCodeIsNeverHeld) {
    // An exit request that carries a code is let through at once, with no event sent.
    EXPECT_FALSE(beenden::ereignis_behandeln(app, {Laufereignis::Art::exit_angefragt, 0, "", false}));
    EXPECT_TRUE(app.ereignisse().empty());
    // Without a code the exit is held like a close and sent with grund exit.
    EXPECT_TRUE(beenden::ereignis_behandeln(app, {Laufereignis::Art::exit_angefragt, std::nullopt, "", false}));
    EXPECT_EQ(app.ereignisse().at(0).nutzlast["grund"], "exit");
}

TEST_F(Handshake, ConfirmationBeforeAnyQuitChangesNothing) {
    // With nothing pending a confirmation returns false and uses up no number, so the first close
    // still sends nr 1.
    EXPECT_EQ(test::als_json(app.rufen("beenden_bereit", {{"nr", 1}})), false);
    EXPECT_TRUE(schliessen());
    EXPECT_EQ(app.ereignisse().at(0).nutzlast["nr"], 1);
}

TEST_F(Handshake, BadNumbersAreArgumentErrors) {
    // A fraction, a negative number, a string and null are each refused with a message, and so is
    // a bare argument that is no object.
    for (auto nr : {aufruf::json(1.5), aufruf::json(-1), aufruf::json("1"), aufruf::json(nullptr)}) {
        SCOPED_TRACE(nr.dump());
        EXPECT_FALSE(test::als_ablehnung(app.rufen("beenden_bereit", {{"nr", nr}})).empty());
    }
    EXPECT_FALSE(test::als_ablehnung(app.rufen_roh("beenden_bereit", "1")).empty());
    EXPECT_TRUE(schliessen());  // untouched: still the first handshake
}

TEST_F(Handshake, WatchdogEndsAfterTwoSecondsWithItsLine) {
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(schliessen());
    ASSERT_TRUE(app.warte_auf_exit(std::chrono::milliseconds(5000)));
    auto dauer = std::chrono::steady_clock::now() - start;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string fehler = testing::internal::GetCapturedStderr();
    // With no confirmation, the watchdog exits on its own after 2000 ms; 1990 leaves a little
    // slack for timer rounding.
    EXPECT_GE(dauer, std::chrono::milliseconds(1990));
    EXPECT_EQ(fehler, "Lorvo-Desktop: Beenden ohne Bestätigung der Seite nach 2000 ms\n");
    EXPECT_EQ(test::als_json(app.rufen("beenden_bereit", {{"nr", 1}})), false);
}

TEST_F(Handshake, TheWatchdogsLineIsOutBeforeTheExitIsAsked) {
    // The real shell ends the process right at the exit request: what the line
    // holds then is all that ever reaches standard error.
    char name[] = "/tmp/lorvo-stderr-XXXXXX";
    // Standard error, descriptor 2, is pointed at a temporary file so that the exit callback can
    // read what was written up to that moment; the flush keeps older buffered output out of that
    // file.
    int datei = mkstemp(name);
    ASSERT_GE(datei, 0);
    std::fflush(stderr);
    int alt = dup(2);
    dup2(datei, 2);
    std::string beim_exit;
    app.bei_exit([&](int) {
        std::ifstream f(name);
        beim_exit.assign(std::istreambuf_iterator<char>(f), {});
    });
    EXPECT_TRUE(schliessen());
    bool beendet = app.warte_auf_exit(std::chrono::milliseconds(5000));
    std::fflush(stderr);
    // Standard error is restored before any assertion runs, so that failure messages reach the
    // real stream.
    dup2(alt, 2);
    close(alt);
    close(datei);
    std::remove(name);
    ASSERT_TRUE(beendet);
    EXPECT_EQ(beim_exit, "Lorvo-Desktop: Beenden ohne Bestätigung der Seite nach 2000 ms\n");
}

TEST_F(Handshake, OnceTheAppGoesNoQuitWaitsAndItsWatchdogIsEnded) {
    EXPECT_TRUE(schliessen());
    // aufhoeren drops the pending handshake and stops its watchdog without asking for an exit.
    app.zustand<beenden::Beenden>()->aufhoeren();
    EXPECT_TRUE(app.exits().empty()) << "the watchdog ended without asking for an exit";
    EXPECT_FALSE(schliessen());  // let go: nothing holds a quit any more
    EXPECT_EQ(test::als_json(app.rufen("beenden_bereit", {{"nr", 1}})), false);
    EXPECT_EQ(app.ereignisse().size(), 1u);
}

TEST_F(Handshake, FocusChangesAreAllSent) {
    // Every focus change is sent, repeats included; hinten is the opposite of the focus flag.
    for (bool f : {false, true, true}) beenden::ereignis_behandeln(app, {Laufereignis::Art::fokus, {}, "main", f});
    auto ev = app.ereignisse();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].nutzlast.dump(), R"({"hinten":true})");
    EXPECT_EQ(ev[1].nutzlast.dump(), R"({"hinten":false})");
    EXPECT_EQ(ev[2].nutzlast.dump(), R"({"hinten":false})");
}

}  // namespace
