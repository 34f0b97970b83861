#pragma once
// ordner_wurzel: where the page's files are and in what state that place is.
#include "ablage/ablage.h"
#include "aufruf/aufruf.h"
#include "aufruf/fertig.h"
#include "schale/schale.h"

namespace ordner {

// Answers the `WurzelStand` object: under the switch lock, shared, but at once
// without it while a switch or give-up runs (`laeuft`).
void ordner_wurzel(schale::App& app, ablage::Ablage& ablage, aufruf::Aufruf aufruf, aufruf::Fertig fertig);

}  // namespace ordner
