#pragma once
// The system's folder dialog, for the commands that let the user pick a folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "gemeinsam/ergebnis.h"
#include "schale/schale.h"

namespace ordner {

// It returns at once; `weiter` gets a folder, none when the dialog was closed,
// or a failure text, later and on a worker thread, so no thread waits while
// the dialog is open.
using Ordnerwahl = gemeinsam::Ergebnis<std::optional<std::filesystem::path>>;
void ordner_dialog(schale::App& app, std::string const& titel, std::optional<std::filesystem::path> const& start,
                   std::function<void(Ordnerwahl)> weiter);

}  // namespace ordner
