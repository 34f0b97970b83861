#pragma once
// The shape of a command of the folder store that runs under the grant the
// dispatcher took for it; the grant's type names the kind of lock it needs.
#include "ablage/ablage.h"
#include "aufruf/aufruf.h"
#include "schale/schale.h"

namespace ordner {

template <class Griff>
using Ablagebefehl = aufruf::Rueckgabe(schale::App& app, ablage::Ablage& ablage, aufruf::Aufruf const& aufruf,
                                       Griff const& griff);
using GeteilterBefehl = Ablagebefehl<ablage::GeteilterGriff>;
using ExklusiverBefehl = Ablagebefehl<ablage::ExklusiverGriff>;

}  // namespace ordner
