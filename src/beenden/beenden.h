#pragma once
// The quit handshake: every quit is held once until the page confirms or the
// watchdog has waited.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "aufruf/aufruf.h"
#include "schale/schale.h"

namespace beenden {

enum class Phase { ruhe, gefragt, beendet };

struct Beenden {
    std::mutex mutex;
    Phase phase = Phase::ruhe;
    std::uint64_t nr = 0;  // of the open handshake while `gefragt`
    std::uint64_t zaehler = 0;
    // Wakes the watchdog early once the handshake is over.
    std::condition_variable wecker;
};

enum class Anfrage { gestartet, wartet, loslassen };

inline constexpr std::uint64_t frist_ms = 1500;
inline constexpr std::uint64_t waechter_ms = 2000;

Anfrage beenden_anfragen(schale::App& app, std::string const& grund);
bool beenden_bestaetigen(schale::App& app, std::uint64_t nr);
void beenden_waechter(schale::App& app, std::shared_ptr<Beenden> zustand, std::uint64_t nr);

// The run-event handler: quits, closes and focus changes.
bool ereignis_behandeln(schale::App& app, schale::Laufereignis const& ereignis);

aufruf::Rueckgabe beenden_bereit(schale::App& app, aufruf::Aufruf const& aufruf);

}  // namespace beenden
