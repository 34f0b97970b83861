#pragma once
// The claim of a switch or give-up: from the claim of `laeuft` to the answer.
#include <optional>

#include "ablage/sperre.h"
#include "ablage/wahl.h"
#include "aufruf/fertig.h"

namespace ablage {

// The switch lock is let go first, the flags after it, the answer last; once,
// also when a step is dropped or fails.
class Anspruch {
public:
    Anspruch(Wahl& wahl, bool abbrechen_zuruecksetzen, aufruf::Fertig fertig)
        : wahl_(wahl), abbrechen_(abbrechen_zuruecksetzen), fertig_(std::move(fertig)) {}
    ~Anspruch();
    Anspruch(Anspruch const&) = delete;
    Anspruch& operator=(Anspruch const&) = delete;

    // Keeps the exclusive grant from its arrival to the end, across the move.
    ExklusiverGriff const& halten(ExklusiverGriff griff) { return griff_.emplace(std::move(griff)); }
    void beenden(aufruf::Rueckgabe antwort);

private:
    Wahl& wahl_;
    bool abbrechen_;
    aufruf::Fertig fertig_;
    std::optional<ExklusiverGriff> griff_;  // none before it arrives and after the end
};

}  // namespace ablage
