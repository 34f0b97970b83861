#pragma once
#include "schale/schale.h"

namespace schale::gtk {

// Builds the GTK/WebKitGTK application and runs its loop.
int starten(int argc, char** argv, Aufbau aufbau);

}  // namespace schale::gtk
