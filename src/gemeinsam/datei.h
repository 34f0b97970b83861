#pragma once
// Writing and reading the host's own small files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/ergebnis.h"
#include "gemeinsam/json.h"

namespace gemeinsam {

using Pfad = std::filesystem::path;

// The process-wide counter of temporary names and choice tokens: takes the
// current value and counts on.
std::uint64_t laufnummer();

// The operating system's text for an error number: "<message> (os error <n>)".
std::string os_fehler(int code);
std::string os_fehler(std::error_code const& ec);

// Writes the value as pretty JSON through ".lorvo-tmp-<pid>-<n>" beside the
// target (created exclusively, never through a link), flushed to the disk
// before it is renamed over the target, the folder flushed after. On failure
// the target is unchanged and no temporary file is left. Missing parent
// folders are created; a target without a parent fails with "kein Elternordner".
Status atomar_schreiben(Pfad const& ziel, json const& wert);
// The same for bytes already serialised.
Status atomar_schreiben_bytes(Pfad const& ziel, std::string_view bytes);

inline constexpr std::string_view tmp_praefix = ".lorvo-tmp-";
// ".lorvo-tmp-<pid>-<n>" with the next `laufnummer`: unique within the
// process, and the process id keeps two processes apart.
std::string tmp_name();
// The process id in a name of exactly that form, none for any other name.
std::optional<std::uint32_t> tmp_prozess(std::string_view name);

struct Lesefehler {
    int code = 0;  // errno; 0 when the file was not a regular file
    std::string text;
};

// The whole file as bytes. Without `links_folgen` a link is refused, and only
// a regular file is read.
Ergebnis<std::string, Lesefehler> datei_lesen(Pfad const& pfad, bool links_folgen = true);

// Renames an unreadable file to "<name>.kaputt-<ms>" in its own folder and
// answers the new path.
Ergebnis<Pfad> beiseitelegen(Pfad const& datei, std::uint64_t ms);

}  // namespace gemeinsam
