#pragma once
// Choosing the account's folder: the dialog or a name for a new folder, the
// checks, and the pending choice the page confirms by its one-time token.
#include <string>

#include "aufruf/aufruf.h"
#include "schale/schale.h"

namespace ordnerwahl {

// {name?, dialog?} → {abgebrochen, abgelehnt?, token?, befund?, bestaetigung?, alt}
aufruf::Rueckgabe ordner_waehlen(schale::App& app, aufruf::Aufruf const& aufruf);

// "w<ms>-<laufnummer>"
std::string token_machen();

inline constexpr char const* wechsel_laeuft = "Ein Ordnerwechsel läuft gerade";

}  // namespace ordnerwahl
