#pragma once
// ordner_wurzel: where the page's files are and in what state that place is.
#include "lib/aufruf.h"
#include "schale/schale.h"

namespace ordner {

// Answers the `WurzelStand` object.
lib::Rueckgabe ordner_wurzel(schale::App& app, lib::Aufruf const& aufruf);

}  // namespace ordner
