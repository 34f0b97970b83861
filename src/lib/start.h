#pragma once
// From the process entry to the running event loop.
#include <string>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "schale/schale.h"

namespace lib {

int run(int argc, char** argv, schale::Start start);
gemeinsam::Status einrichten(schale::App& app);
void zweite_instanz_zeigen(schale::App& app, std::vector<std::string> const& argumente,
                           std::string const& arbeitsordner);

}  // namespace lib
