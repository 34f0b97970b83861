#include "schale/gtk/gtk.h"

namespace schale::gtk {

int starten(int, char**, Aufbau) { return 1; }

}  // namespace schale::gtk
