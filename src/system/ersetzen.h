#pragma once
// Writing a whole file in one step: the one replace on a folder handle, and
// the writers by path that go through it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "gemeinsam/ergebnis.h"
#include "gemeinsam/json.h"
#include "system/datei.h"

namespace sys {

// How ersetzen_in sets the new file's mode and whether it reaches the disk.
enum Ersatz : unsigned {
    ersatz_neu = 0,                   // a new file's usual mode (0666 less the umask)
    ersatz_rechte_behalten = 1u << 0,  // a regular file being replaced keeps its rwx bits, never set-id bits
    ersatz_privat = 1u << 1,          // 0600, whatever was there
    ersatz_dauerhaft = 1u << 2,       // the file flushed before the rename, the folder after it
};
struct Ersetzt {
    Handle datei;  // the written file itself, whatever its name has become since
    // Set when the folder could not be flushed after the rename: the new
    // content is in place and readable, it may only not survive a crash.
    std::optional<gemeinsam::Fehlschlag> zweifel;
};
// Replaces `name` in `ordner` with `bytes` in one step: a temporary file
// (tmp_name, created exclusively, never through a link) beside it is written,
// then renamed over the name, so the old file stays whole until the new one
// is complete. A link under the name is replaced, not followed; a FIFO, a
// socket or a device there is never replaced (the call fails, nothing changes).
// The rule for failures: before the rename any failure fails the call, the
// temporary is removed and the target is untouched; once the rename is done
// the write has happened and the call succeeds, a failed folder flush is
// only `zweifel`.
gemeinsam::Ergebnis<Ersetzt> ersetzen_in(Handle const& ordner, std::string const& name, std::string_view bytes, unsigned art);

// The first `laenge` bytes of the open file `fd`, read at their offsets.
struct Dateianfang {
    int fd = -1;
    std::uint64_t laenge = 0;
};
// A request body as the writers take it: bytes in memory, or the file it
// waits in, which the kernel copies, so its bytes never pass through this
// process's memory.
using Inhalt = std::variant<std::string_view, Dateianfang>;

// The replace for a body.
gemeinsam::Ergebnis<Ersetzt> koerper_ersetzen_in(Handle const& ordner, std::string const& name, Inhalt koerper,
                                                 unsigned art);
// The same by path, the file's rwx bits kept (no set-id bits) and flushed.
// With `links_folgen` a link under the name (or a chain of them) stands for
// the file it points to, which is replaced in its own folder while the link
// stays; without it the link itself is replaced. A chain that does not end
// fails. A second hard link keeps the old content: the name gets a new file.
// Errors are the system's text.
gemeinsam::Status koerper_ersetzen(std::filesystem::path const& ziel, Inhalt koerper, bool links_folgen);

// The first `laenge` bytes of the file `quelle` (read at their offsets, its
// position untouched), appended to `ziel` through the one copy loop
// (copy_file_range, else sendfile, else read and written in slices). A source
// shorter than `laenge` fails with EIO.
gemeinsam::Status alles_kopieren(Handle const& ziel, int quelle, std::uint64_t laenge);

// The host's own files: the value as pretty JSON, the new file with the usual
// mode, flushed to the disk. A link at the target is replaced, never followed.
// Missing parent folders are created; a target without a parent fails with
// "kein Elternordner".
gemeinsam::Status atomar_schreiben(std::filesystem::path const& ziel, gemeinsam::json const& wert);
// The same for bytes already serialised.
gemeinsam::Status atomar_schreiben_bytes(std::filesystem::path const& ziel, std::string_view bytes);

}  // namespace sys
