#pragma once
// ordner_wurzel: where the page's files are and in what state that place is.
#include "ablage/sperre.h"
#include "aufruf/aufruf.h"
#include "schale/schale.h"

namespace ordner {

// Answers the `WurzelStand` object.
aufruf::Rueckgabe ordner_wurzel(schale::App& app, aufruf::Aufruf const& aufruf, ablage::Griff const& griff);

}  // namespace ordner
