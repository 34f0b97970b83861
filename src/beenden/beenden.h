#pragma once
// The quit handshake: every quit is held once until the page confirms or the
// watchdog has waited.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "aufruf/aufruf.h"
#include "schale/schale.h"

namespace beenden {

enum class Phase { ruhe, gefragt, beendet };

// The handshake's state, and the owner of its watchdog: the thread is joined
// once the page has confirmed, and at the latest when `aufhoeren` or the
// destructor runs, so it never outlives the state or the app it calls.
struct Beenden {
    std::mutex mutex;
    Phase phase = Phase::ruhe;
    std::uint64_t nr = 0;  // of the open handshake while `gefragt`
    std::uint64_t zaehler = 0;
    // Wakes the watchdog early once the handshake is over.
    std::condition_variable wecker;

    Beenden() = default;
    Beenden(Beenden const&) = delete;
    Beenden& operator=(Beenden const&) = delete;
    ~Beenden() { aufhoeren(); }

    // Starts the watchdog of handshake `nr`; false when no thread could start
    // (the handshake is then over: the quit must not wait for ever).
    bool waechter_starten(schale::App& app, std::uint64_t nr);
    // Waits for the watchdog to end; it ends at once when the handshake is over.
    void waechter_einholen();
    // The app is going: no quit waits any more, and the watchdog is joined
    // before the app it would call is gone. Never from the watchdog itself.
    void aufhoeren();

private:
    std::thread waechter_;
};

enum class Anfrage { gestartet, wartet, loslassen };

inline constexpr std::uint64_t frist_ms = 1500;
inline constexpr std::uint64_t waechter_ms = 2000;

Anfrage beenden_anfragen(schale::App& app, std::string const& grund);
bool beenden_bestaetigen(schale::App& app, std::uint64_t nr);
void beenden_waechter(schale::App& app, Beenden& zustand, std::uint64_t nr);

// The run-event handler: quits, closes and focus changes.
bool ereignis_behandeln(schale::App& app, schale::Laufereignis const& ereignis);

aufruf::Rueckgabe beenden_bereit(schale::App& app, aufruf::Aufruf const& aufruf);

}  // namespace beenden
