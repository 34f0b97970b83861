#pragma once
// Writing a whole file in one step, by its path; both go through ersetzen_in.
#include <filesystem>
#include <string_view>

#include "gemeinsam/ergebnis.h"
#include "gemeinsam/json.h"

namespace sys {

// A user's file: an existing file's rwx bits are kept (no set-id bits).
// With `links_folgen` a link under the name (or a chain of them) stands for
// the file it points to, which is replaced in its own folder while the link
// stays; without it the link itself is replaced. A second hard link keeps the
// old content: the name gets a new file. Errors are the system's text.
gemeinsam::Status datei_ersetzen(std::filesystem::path const& ziel, std::string_view bytes, bool links_folgen);

// The host's own files: the value as pretty JSON, the new file with the usual
// mode, flushed to the disk. A link at the target is replaced, never followed.
// Missing parent folders are created; a target without a parent fails with
// "kein Elternordner".
gemeinsam::Status atomar_schreiben(std::filesystem::path const& ziel, gemeinsam::json const& wert);
// The same for bytes already serialised.
gemeinsam::Status atomar_schreiben_bytes(std::filesystem::path const& ziel, std::string_view bytes);

}  // namespace sys
