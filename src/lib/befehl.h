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

// What a command needs, as the kind of its table row; the row says every
// way the command takes the switch lock. A command that runs under the lock
// holds it from its start: the dispatcher asks for it, once, and sends the
// command to the workers only once it has it, so a waiting command holds no
// worker thread; the command gets the grant of the kind its signature names
// and never asks again. A command of the folder store gets the store the
// start-up built.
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
// Shared, but while a switch or give-up runs (and holds the lock for its
// whole move) at once without it, as a look.
struct GeteiltSonstAnsicht {
    ordner::GeteilterBefehl* f;
    ordner::Ansichtsbefehl* ansicht;
};
// The folder dialog first, then the lock: exclusively when the choice needs
// it alone as far as can be told before the lock, checked again under it.
struct DialogDannSperre {
    ordner::Dialogbefehl* f;
};
// Claims the running flag, then takes the lock exclusively; both are kept to
// the answer, across a move. `abbrechbar`: a cancel of a move applies to it.
struct Wechsel {
    ordner::Wechselbefehl* f;
    bool abbrechbar;
};
// A task that answers later, through the call's completion: after a dialog, without the lock.
struct Spaet {
    void (*f)(schale::App&, Aufruf, aufruf::Fertig);
};
struct SpaetAblage {
    void (*f)(schale::App&, ablage::Ablage&, Aufruf, aufruf::Fertig);
};
using Befehlsart = std::variant<Sofort, SofortAblage, Aufgabe, Geteilt, Exklusiv, GeteiltSonstAnsicht,
                                DialogDannSperre, Wechsel, Spaet, SpaetAblage>;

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
