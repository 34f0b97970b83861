#pragma once
// The switch lock: taken once per command, by the dispatcher as the command
// table names it, and handed to the command as a grant.
#include <functional>

#include "aufruf/aufruf.h"
#include "aufruf/fertig.h"
#include "gemeinsam/vorrang.h"
#include "schale/schale.h"

namespace ablage {

// A grant of the switch lock: shared for folder commands, exclusive for
// opening, switching and giving up. Copies travel with the work they cover;
// the lock goes with the last one.
using Griff = gemeinsam::SchreiberVorrang::Griff;

// Guards no data. Taken before the list's mutex. A waiting switch goes before
// commands that arrive after it.
class Sperre {
public:
    // Asks without holding a thread; `weiter` gets the grant once it is held.
    void anfordern(bool exklusiv, std::function<void(Griff)> weiter) { lock_.anfordern(exklusiv, std::move(weiter)); }

private:
    gemeinsam::SchreiberVorrang lock_;
};

// Code that needs the lock states which kind it needs; a grant that does not
// cover it is a programming error (a table row that disagrees with its
// command) and fails at once instead of waiting for a lock already held.
void griff_verlangen(Griff const& griff, bool exklusiv);

}  // namespace ablage
