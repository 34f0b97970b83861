#pragma once
// The command handler: the one table of the page's commands.
#include <functional>
#include <span>
#include <string_view>

#include "ablage/sperre.h"
#include "aufruf/aufruf.h"
#include "aufruf/fertig.h"
#include "schale/schale.h"

namespace lib {

using aufruf::Aufruf;
using aufruf::Rueckgabe;

using Befehlsfunktion = Rueckgabe (*)(schale::App&, Aufruf const&);
// A command that runs under the switch lock gets the grant the table names.
using Gesperrt = Rueckgabe (*)(schale::App&, Aufruf const&, ablage::Griff const&);
// A task that waits for the user answers later, through the call's completion.
using Spaetfunktion = void (*)(schale::App&, Aufruf, aufruf::Fertig);

// How a task command holds the switch lock from its start: the dispatcher
// asks for it, once, and sends the command to the workers only once it has
// it, so a waiting command holds no worker thread.
enum class Sperrart { keine, geteilt, exklusiv };

// Exactly one of `ausfuehren`, `gesperrt` and `spaet` is set.
struct Befehl {
    std::string_view name;
    Befehlsfunktion ausfuehren = nullptr;
    // At once on the event-loop thread instead of as a task on the workers.
    bool sofort = false;
    Sperrart sperre = Sperrart::keine;  // with `gesperrt`: geteilt or exklusiv
    Gesperrt gesperrt = nullptr;
    // Asks for the lock itself, after a dialog or a claimed running flag.
    Spaetfunktion spaet = nullptr;
};

std::span<Befehl const> befehle();

// Dispatches one call; false when the name is not a command (the shell then
// rejects it). The answer comes exactly once through `antworten`, at once or
// from a worker thread.
bool befehl_verteilen(schale::App& app, Aufruf aufruf, std::function<void(Rueckgabe)> antworten);

}  // namespace lib
