#pragma once
// The shapes of the commands of the folder store. Each says how it takes the
// switch lock; the dispatcher takes it as the command's table row names it,
// and the grant's type names the kind of lock the command needs.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ablage/ablage.h"
#include "ablage/anspruch.h"
#include "aufruf/aufruf.h"
#include "schale/schale.h"

namespace ordner {

template <class Griff>
using Ablagebefehl = aufruf::Rueckgabe(schale::App& app, ablage::Ablage& ablage, aufruf::Aufruf const& aufruf,
                                       Griff const& griff);
using GeteilterBefehl = Ablagebefehl<ablage::GeteilterGriff>;
using ExklusiverBefehl = Ablagebefehl<ablage::ExklusiverGriff>;

// Without the lock: a look at one copy of the states that changes nothing.
using Ansichtsbefehl = aufruf::Rueckgabe(schale::App& app, ablage::Ablage& ablage,
                                         aufruf::Aufruf const& aufruf);

// What a command that asks the folder dialog first does once it answered.
// Under the grant it answers, or none when what it finds there needs the
// lock the other way: then it is asked for again, with the same choice.
template <class Griff>
using NachWahl =
    std::function<std::optional<aufruf::Rueckgabe>(std::filesystem::path const& wahl, Griff const& griff)>;
struct Dialogplan {
    std::string titel;
    std::optional<std::filesystem::path> start;
    aufruf::Rueckgabe abgebrochen;  // the answer when the dialog was closed
    // Before the lock: whether the chosen folder needs the lock alone, as far
    // as can be told without it.
    std::function<bool(std::filesystem::path const& wahl)> allein;
    NachWahl<ablage::GeteilterGriff> geteilt;
    NachWahl<ablage::ExklusiverGriff> exklusiv;
};
// Checks the arguments: the answer, or the dialog to show.
using Dialogbefehl = std::variant<aufruf::Rueckgabe, Dialogplan>(schale::App& app, ablage::Ablage& ablage,
                                                                 aufruf::Aufruf const& aufruf);

// A switch or give-up under its exclusive grant, holding the claim of the
// running flag: its answer, or none when it answers later through the claim.
using Wechselschritt = std::function<std::optional<aufruf::Rueckgabe>(
    ablage::ExklusiverGriff const& griff, std::shared_ptr<ablage::Anspruch> const& anspruch)>;
// Checks the arguments before the claim: the answer, or the step.
using Wechselbefehl = std::variant<aufruf::Rueckgabe, Wechselschritt>(schale::App& app,
                                                                      ablage::Ablage& ablage,
                                                                      aufruf::Aufruf const& aufruf);

}  // namespace ordner
