#pragma once
// Choosing the account's folder: the dialog or a name for a new folder, the
// checks, and the pending choice the page confirms by its one-time token.
#include <string>

#include "ablage/ablage.h"
#include "aufruf/aufruf.h"
#include "aufruf/fertig.h"
#include "schale/schale.h"

namespace ordnerwahl {


// {name?, dialog?} → {abgebrochen, abgelehnt?, token?, befund?, bestaetigung?, alt};
// may wait for the folder dialog, so it answers through `fertig`.
void ordner_waehlen(schale::App& app, ablage::Ablage& ablage, aufruf::Aufruf aufruf, aufruf::Fertig fertig);

// "w<ms>-<laufnummer>"
std::string token_machen();

inline constexpr char const* wechsel_laeuft = "Ein Ordnerwechsel läuft gerade";

}  // namespace ordnerwahl
