/*
 * Asks a running folder move to stop and answers whether one was running; nothing changes when
 * none runs.
 */
#include "ordnerwahl/wechsel.h"

namespace ordnerwahl {

using namespace ablage;

aufruf::Rueckgabe ordner_umzug_abbrechen(schale::App&, ablage::Ablage& ablage, aufruf::Aufruf const&) {
    ablage::Wahl& wahl = ablage.wahl();
    bool laeuft = wahl.laeuft();
    if (laeuft) wahl.abbrechen_anfordern();
    return aufruf::json(laeuft);
}

}  // namespace ordnerwahl
