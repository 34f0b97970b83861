/*
 * Turns a fault in a command's work into a rejection, and can run that work on a pool, handing the
 * answer to the completion.
 */
#include "aufruf/fertig.h"

#include <exception>
#include <string>

namespace aufruf {

Rueckgabe geschuetzt(std::function<Rueckgabe()> const& arbeit) {
    try {
        return arbeit();
    } catch (std::exception const& e) {
        return Ablehnung{std::string("Interner Fehler: ") + e.what()};
    } catch (...) {
        // Only a std::exception keeps its text after the prefix; anything else is rejected without
        // detail.
        return Ablehnung{"Interner Fehler"};
    }
}

void weiter_auf(gemeinsam::Pool& arbeiter, Fertig fertig, std::function<Rueckgabe()> arbeit) {
    arbeiter.starten([fertig = std::move(fertig), arbeit = std::move(arbeit)] { fertig(geschuetzt(arbeit)); });
}

}  // namespace aufruf
