#pragma once
// ordner_wurzel: where the page's files are and in what state that place is.
#include "ablage/ablage.h"
#include "aufruf/aufruf.h"
#include "ordner/ablagebefehl.h"
#include "schale/schale.h"

namespace ordner {

// Answers the `WurzelStand` object: under the switch lock, shared, but while
// a switch or give-up runs (`laeuft`) at once without it: a page that loads
// meanwhile must see it running, with its cancel, now and not at its end.
ordner::GeteilterBefehl ordner_wurzel;
ordner::Ansichtsbefehl ordner_wurzel_ansehen;

}  // namespace ordner
