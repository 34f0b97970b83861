#pragma once
// Handing files and outside addresses to the system.
#include <string>

#include "gemeinsam/adresse.h"
#include "aufruf/aufruf.h"
#include "aufruf/fertig.h"
#include "schale/schale.h"

namespace lib {

using aufruf::Aufruf;
using aufruf::Rueckgabe;

// The clean file name from x-lorvo-name: one name, never a path.
std::string dateiname_aus_kopf(Aufruf const& aufruf);
// Addresses that may be given to the system's default program: mailto, and
// http/https with a host.
bool extern_erlaubt(gemeinsam::Adresse const& adresse);

inline constexpr char const* oeffnen_ordner = "Oeffnen";

// Waits for the save dialog and answers through `fertig`.
void datei_speichern(schale::App& app, Aufruf aufruf, aufruf::Fertig fertig);
Rueckgabe datei_oeffnen(schale::App& app, Aufruf const& aufruf);
Rueckgabe extern_oeffnen(schale::App& app, Aufruf const& aufruf);

}  // namespace lib
