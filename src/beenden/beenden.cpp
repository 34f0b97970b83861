#include "beenden/beenden.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace beenden {

using schale::Laufereignis;

namespace {

// Ends the open handshake `nr`; true for the one caller that wins it.
bool abschliessen(Beenden& zustand, std::uint64_t nr) {
    {
        std::lock_guard lock(zustand.mutex);
        if (zustand.phase != Phase::gefragt || zustand.nr != nr) return false;
        zustand.phase = Phase::beendet;
    }
    zustand.wecker.notify_all();
    return true;
}

}  // namespace

bool Beenden::waechter_starten(schale::App& app, std::uint64_t nr) {
    std::lock_guard lock(mutex);
    // Confirmed (or the app going) before the watchdog was needed.
    if (phase != Phase::gefragt || this->nr != nr) return true;
    try {
        waechter_ = std::thread([this, &app, nr] { beenden_waechter(app, *this, nr); });
    } catch (std::exception const&) {
        // Without a watchdog the quit would wait for ever on a page that never answers.
        phase = Phase::beendet;
        return false;
    }
    return true;
}

void Beenden::waechter_einholen() {
    std::thread t;
    {
        std::lock_guard lock(mutex);
        t = std::move(waechter_);
    }
    if (t.joinable()) t.join();
}

void Beenden::aufhoeren() {
    {
        std::lock_guard lock(mutex);
        phase = Phase::beendet;
    }
    wecker.notify_all();
    waechter_einholen();
}

Anfrage beenden_anfragen(schale::App& app, std::string const& grund) {
    auto zustand = app.zustand<Beenden>();
    if (!zustand) return Anfrage::loslassen;
    std::uint64_t nr;
    {
        std::lock_guard lock(zustand->mutex);
        if (zustand->phase == Phase::gefragt) return Anfrage::wartet;
        if (zustand->phase == Phase::beendet) return Anfrage::loslassen;
        nr = ++zustand->zaehler;
        zustand->phase = Phase::gefragt;
        zustand->nr = nr;
    }
    app.senden("lorvo-beenden", {{"nr", nr}, {"grund", grund}, {"frist_ms", frist_ms}});
    return zustand->waechter_starten(app, nr) ? Anfrage::gestartet : Anfrage::loslassen;
}

bool beenden_bestaetigen(schale::App& app, std::uint64_t nr) {
    auto zustand = app.zustand<Beenden>();
    if (!zustand || !abschliessen(*zustand, nr)) return false;
    // Woken by the end of the handshake, the watchdog leaves the app alone.
    zustand->waechter_einholen();
    app.beenden(0);
    return true;
}

void beenden_waechter(schale::App& app, Beenden& zustand, std::uint64_t nr) {
    {
        // A confirmed handshake ends the wait early; the app is then not touched again.
        std::unique_lock lock(zustand.mutex);
        if (zustand.wecker.wait_for(lock, std::chrono::milliseconds(waechter_ms),
                                    [&] { return zustand.phase != Phase::gefragt; }))
            return;
    }
    if (!abschliessen(zustand, nr)) return;
    // The shell ends the process as soon as the exit reaches its loop: the line goes first.
    std::fprintf(stderr, "Lorvo-Desktop: Beenden ohne Bestätigung der Seite nach %llu ms\n",
                 static_cast<unsigned long long>(waechter_ms));
    std::fflush(stderr);
    app.beenden(0);
}

bool ereignis_behandeln(schale::App& app, Laufereignis const& ereignis) {
    switch (ereignis.art) {
        case Laufereignis::Art::exit_angefragt:
            if (ereignis.code) return false;
            return beenden_anfragen(app, "exit") != Anfrage::loslassen;
        case Laufereignis::Art::schliessen_angefragt:
            return beenden_anfragen(app, "fenster") != Anfrage::loslassen;
        case Laufereignis::Art::fokus:
            app.senden("lorvo-sicht", {{"hinten", !ereignis.fokussiert}});
            return false;
        default:
            return false;
    }
}

aufruf::Rueckgabe beenden_bereit(schale::App& app, aufruf::Aufruf const& aufruf) {
    auto nr = aufruf::Argumente(aufruf).ganzzahl("nr");
    if (!nr) return aufruf::ablehnen(nr.fehler());
    return aufruf::json(beenden_bestaetigen(app, *nr));
}

}  // namespace beenden
