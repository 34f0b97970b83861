#pragma once
// Changes by a path of their own, for the host's own places (its folders, its
// logs, the move's temporaries), where no folder handle is at hand. Every
// failure carries the system's error number.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "gemeinsam/ergebnis.h"

namespace sys {

// A folder with the usual mode (0777 less the umask): true when it was made,
// false when a folder (or a link to one) is there already; anything else
// there fails with EEXIST.
gemeinsam::Ergebnis<bool> ordner_erstellen(std::filesystem::path const& pfad);
// The same with every missing parent; a file on the way fails with ENOTDIR.
gemeinsam::Ergebnis<bool> ordner_samt_eltern_erstellen(std::filesystem::path const& pfad);

// A file, a link or an empty folder: true when it went, false when nothing was there.
gemeinsam::Ergebnis<bool> pfad_entfernen(std::filesystem::path const& pfad);

// Renames an unreadable file to "<name>.kaputt-<ms>" in its own folder and
// answers the new path.
gemeinsam::Ergebnis<std::filesystem::path> beiseitelegen(std::filesystem::path const& datei,
                                                         std::uint64_t ms);

// Appends to a file, made when missing; a link there is followed.
gemeinsam::Status anhaengen(std::filesystem::path const& datei, std::string_view bytes);
// Writes a file in place: cut to nothing, then written, the same file
// throughout (never replaced by a rename); made when missing.
gemeinsam::Status an_ort_schreiben(std::filesystem::path const& datei, std::string_view bytes);

}  // namespace sys
