#pragma once
// The one loop that moves bytes from one open file to another, for every
// copier in src/system/linux.
#include <cstdint>
#include <optional>
#include <string_view>

#include "gemeinsam/ergebnis.h"
#include "system/handle.h"

namespace sys {

// Errors that only say "not here": the next way is tried.
bool nicht_hier(int fehler);

// The ways still open to a copy, tried in this order: one of the kernel's
// that says "not here" is closed and stays closed for every later call that
// is handed the same value. Without `puffer` the bytes never pass through this
// process: where the kernel cannot, the copy fails with the kernel's refusal.
struct Kopierwege {
    bool bereich = true;  // copy_file_range
    bool senden = true;   // sendfile
    bool puffer = true;   // read and written through a buffer
};

// Up to `laenge` bytes of `quelle` from offset `von` (its file position
// untouched) to `ziel`, from offset `nach` or, without one, at its file
// position. copy_file_range, else sendfile, else read and written through a
// buffer. `gehalten`, when not empty, holds those same `laenge` bytes already
// read: the buffer step writes them instead of reading again, and where the
// source now ends earlier, the rest is written from them. Returns the bytes
// copied: fewer than `laenge` only where the source ended.
gemeinsam::Ergebnis<std::uint64_t> bytes_kopieren(int quelle, std::uint64_t von, Handle const& ziel,
                                                  std::optional<std::uint64_t> nach, std::uint64_t laenge,
                                                  Kopierwege& wege, std::string_view gehalten = {});

}  // namespace sys
