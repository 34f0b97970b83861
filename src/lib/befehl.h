#pragma once
// The command handler: the one table of the page's commands.
#include <functional>
#include <span>
#include <string_view>

#include "aufruf/aufruf.h"
#include "aufruf/fertig.h"
#include "schale/schale.h"

namespace lib {

using aufruf::Aufruf;
using aufruf::Rueckgabe;

using Befehlsfunktion = Rueckgabe (*)(schale::App&, Aufruf const&);
// A task that waits for the user answers later, through the call's completion.
using Spaetfunktion = void (*)(schale::App&, Aufruf, aufruf::Fertig);

struct Befehl {
    std::string_view name;
    Befehlsfunktion ausfuehren;
    // At once on the event-loop thread instead of as a task on the workers.
    bool sofort;
    Spaetfunktion spaet = nullptr;  // in place of `ausfuehren`
};

std::span<Befehl const> befehle();

// Dispatches one call; false when the name is not a command (the shell then
// rejects it). The answer comes exactly once through `antworten`, at once or
// from a worker thread.
bool befehl_verteilen(schale::App& app, Aufruf aufruf, std::function<void(Rueckgabe)> antworten);

}  // namespace lib
