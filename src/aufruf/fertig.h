#pragma once
// A command that waits for the user (a system dialog) answers later: it hands
// its answer to the call's completion instead of returning it.
#include <functional>

#include "aufruf/typen.h"
#include "gemeinsam/pool.h"

namespace aufruf {

// Takes the call's answer, once, from any thread.
using Fertig = std::function<void(Rueckgabe)>;

// Runs the rest of a command on `arbeiter` and hands its answer to `fertig`;
// a fault there rejects the call like one in any other command.
void weiter_auf(gemeinsam::Pool& arbeiter, Fertig fertig, std::function<Rueckgabe()> arbeit);

// `arbeit`'s answer, or the rejection for a fault inside it.
Rueckgabe geschuetzt(std::function<Rueckgabe()> const& arbeit);

}  // namespace aufruf
