/*
 * Hands the command-line arguments and the GTK shell's start function to lib::run.
 */
#include "lib/start.h"
#include "schale/gtk/gtk.h"

int main(int argc, char** argv) { return lib::run(argc, argv, schale::gtk::starten); }
