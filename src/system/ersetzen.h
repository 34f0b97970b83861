#pragma once
// Writing a whole file in one step, by its path; both go through ersetzen_in.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "aufruf/typen.h"
#include "gemeinsam/ergebnis.h"
#include "gemeinsam/json.h"
#include "system/datei.h"

namespace sys {

// A user's file: an existing file's rwx bits are kept (no set-id bits).
// With `links_folgen` a link under the name (or a chain of them) stands for
// the file it points to, which is replaced in its own folder while the link
// stays; without it the link itself is replaced. A chain that does not end
// fails. A second hard link keeps the old content: the name gets a new file.
// Errors are the system's text.
gemeinsam::Status datei_ersetzen(std::filesystem::path const& ziel, std::string_view bytes, bool links_folgen);

// The same two for a request body. One that waits in a file is copied from
// there by the kernel, so its bytes never pass through this process's memory.
gemeinsam::Ergebnis<Ersetzt> koerper_ersetzen_in(Handle const& ordner, std::string const& name, aufruf::Koerper const& koerper,
                                                 unsigned art);
gemeinsam::Status koerper_ersetzen(std::filesystem::path const& ziel, aufruf::Koerper const& koerper,
                                   bool links_folgen);

// The first `laenge` bytes of the file `quelle` (read at their offsets, its
// position untouched), appended to `ziel`: copy_file_range, else read and
// written in slices. A source shorter than `laenge` fails with EIO.
gemeinsam::Status alles_kopieren(Handle const& ziel, int quelle, std::uint64_t laenge);

// The host's own files: the value as pretty JSON, the new file with the usual
// mode, flushed to the disk. A link at the target is replaced, never followed.
// Missing parent folders are created; a target without a parent fails with
// "kein Elternordner".
gemeinsam::Status atomar_schreiben(std::filesystem::path const& ziel, gemeinsam::json const& wert);
// The same for bytes already serialised.
gemeinsam::Status atomar_schreiben_bytes(std::filesystem::path const& ziel, std::string_view bytes);

}  // namespace sys
