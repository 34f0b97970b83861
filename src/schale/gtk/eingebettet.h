#pragma once
// What the shell carries inside the executable: the bridge script and the icon.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "gemeinsam/gbesitz.h"

namespace schale::gtk::eingebettet {

extern char const bruecke_js[];
// The application icon, or null.
gemeinsam::GZeiger<GdkPixbuf> symbol();

}  // namespace schale::gtk::eingebettet
