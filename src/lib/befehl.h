#pragma once
// The command handler: the one table of the page's commands.
#include <functional>
#include <span>
#include <string_view>
#include <variant>

#include "ablage/sperre.h"
#include "aufruf/aufruf.h"
#include "aufruf/fertig.h"
#include "schale/schale.h"

namespace lib {

using aufruf::Aufruf;
using aufruf::Rueckgabe;

using Befehlsfunktion = Rueckgabe (*)(schale::App&, Aufruf const&);

// What a command needs, as the kind of its table row. A task command that
// runs under the switch lock holds it from its start: the dispatcher asks for
// it, once, and sends the command to the workers only once it has it, so a
// waiting command holds no worker thread; the command gets the grant of the
// kind its signature names and never asks again.
struct Sofort {  // at once on the event-loop thread
    Befehlsfunktion f;
};
struct Aufgabe {  // as a task on the workers, without the lock
    Befehlsfunktion f;
};
struct Geteilt {
    Rueckgabe (*f)(schale::App&, Aufruf const&, ablage::GeteilterGriff const&);
};
struct Exklusiv {
    Rueckgabe (*f)(schale::App&, Aufruf const&, ablage::ExklusiverGriff const&);
};
// A task that asks for the lock itself, after a dialog or a claimed running
// flag, and answers later, through the call's completion.
struct Spaet {
    void (*f)(schale::App&, Aufruf, aufruf::Fertig);
};
using Befehlsart = std::variant<Sofort, Aufgabe, Geteilt, Exklusiv, Spaet>;

struct Befehl {
    std::string_view name;
    Befehlsart art;
};

std::span<Befehl const> befehle();

// Dispatches one call; false when the name is not a command (the shell then
// rejects it). The answer comes exactly once through `antworten`, at once or
// from a worker thread.
bool befehl_verteilen(schale::App& app, Aufruf aufruf, std::function<void(Rueckgabe)> antworten);

}  // namespace lib
