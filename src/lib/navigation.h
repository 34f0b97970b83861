#pragma once
// What the main window may show, and what goes to the system instead.
#include <string>

#include "gemeinsam/adresse.h"
#include "schale/schale.h"

namespace lib {

// The app's own pages, blobs, data and about addresses, and the hosted backend.
bool ist_intern(gemeinsam::Adresse const& adresse);

// The main view's hooks: true lets the view navigate; no new window is ever made.
bool navigation_pruefen(schale::App& app, std::string const& adresse);
void neues_fenster_pruefen(schale::App& app, std::string const& adresse);

}  // namespace lib
