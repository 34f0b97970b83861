/*
 * Finishes a switch or give-up claim only once: it drops the grant, resets the flags, records the
 * outcome, then answers.
 */
#include "ablage/anspruch.h"

#include <variant>

#include "aufruf/aufruf.h"

namespace ablage {

// A claim dropped unfinished still answers, with a rejection. Exceptions are swallowed because a
// destructor must not throw.
Anspruch::~Anspruch() {
    try {
        beenden(aufruf::ablehnen("Interner Fehler"));
    } catch (...) {
    }
}

void Anspruch::beenden(aufruf::Rueckgabe antwort) {
    if (fertig_ == nullptr) return;
    griff_.reset();
    if (abbrechen_) wahl_.abbrechen_zuruecksetzen();
    if (auto const* j = std::get_if<aufruf::json>(&antwort))
        wahl_.ausgang_setzen(*j);
    else if (auto const* a = std::get_if<aufruf::Ablehnung>(&antwort))
        wahl_.ausgang_setzen(aufruf::json{{"ok", false}, {"abgebrochen", false}, {"fehler", a->text}});
    wahl_.laeuft_freigeben();
    auto fertig = std::move(fertig_);
    fertig_ = nullptr;
    fertig(std::move(antwort));
}

}  // namespace ablage
