#pragma once
// The command handler: the one table of the page's commands.
#include <functional>
#include <span>
#include <string_view>
#include <variant>

#include "ablage/ablage.h"
#include "ordner/ablagebefehl.h"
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
// kind its signature names and never asks again. A command of the folder
// store gets the store the start-up built.
struct Sofort {  // at once on the event-loop thread
    Befehlsfunktion f;
};
struct SofortAblage {
    Rueckgabe (*f)(schale::App&, ablage::Ablage&, Aufruf const&);
};
struct Aufgabe {  // as a task on the workers, without the lock
    Befehlsfunktion f;
};
struct Geteilt {
    ordner::GeteilterBefehl* f;
};
struct Exklusiv {
    ordner::ExklusiverBefehl* f;
};
// A task that answers later, through the call's completion: after a dialog,
// or (on the store) after asking for the lock itself or claiming the running flag.
struct Spaet {
    void (*f)(schale::App&, Aufruf, aufruf::Fertig);
};
struct SpaetAblage {
    void (*f)(schale::App&, ablage::Ablage&, Aufruf, aufruf::Fertig);
};
using Befehlsart = std::variant<Sofort, SofortAblage, Aufgabe, Geteilt, Exklusiv, Spaet, SpaetAblage>;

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
