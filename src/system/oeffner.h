#pragma once
// Handing files, folders and addresses to the user's default programs.
#include <filesystem>
#include <string>

#include "gemeinsam/ergebnis.h"

namespace sys {

// Opens an address (anything with a scheme) or an absolute path with the
// default program for it; the error is the system's text. Returns once the
// program was started, without waiting for it.
gemeinsam::Status oeffnen(std::string const& pfad_oder_adresse);

// Shows the item selected in the file manager; without one that answers,
// opens the folder holding it.
gemeinsam::Status im_dateimanager_zeigen(std::filesystem::path const& pfad);

}  // namespace sys
