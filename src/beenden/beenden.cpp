#include "beenden/beenden.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace beenden {

using schale::Laufereignis;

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
    try {
        std::thread([&app, zustand, nr] { beenden_waechter(app, zustand, nr); }).detach();
    } catch (std::exception const&) {
        // Without a watchdog the quit would wait for ever on a page that never answers.
        std::lock_guard lock(zustand->mutex);
        zustand->phase = Phase::beendet;
        return Anfrage::loslassen;
    }
    return Anfrage::gestartet;
}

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

bool beenden_bestaetigen(schale::App& app, std::uint64_t nr) {
    auto zustand = app.zustand<Beenden>();
    if (!zustand || !abschliessen(*zustand, nr)) return false;
    app.beenden(0);
    return true;
}

void beenden_waechter(schale::App& app, std::shared_ptr<Beenden> zustand, std::uint64_t nr) {
    {
        // A confirmed handshake ends the wait early; the app is then not touched again.
        std::unique_lock lock(zustand->mutex);
        if (zustand->wecker.wait_for(lock, std::chrono::milliseconds(waechter_ms),
                                     [&] { return zustand->phase != Phase::gefragt; }))
            return;
    }
    if (!abschliessen(*zustand, nr)) return;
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
