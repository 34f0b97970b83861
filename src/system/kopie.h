#pragma once
// File services of the folder move: regular files opened for reading,
// exclusive temporary files flushed with their source's time and permission
// bits, copies hashed on the way and read back from the device, renames that
// never replace.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "system/handle.h"

namespace sys {

using Pfad = std::filesystem::path;

// Which file it is and whether it changed: device and inode, size, and the
// modification and change times to the nanosecond. Every write moves the
// change time, and no one can set it back.
struct Kennung {
    std::uint64_t geraet = 0, inode = 0, groesse = 0;
    std::int64_t mtime_s = 0, ctime_s = 0;
    std::uint32_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(Kennung const&) const = default;
};
// The identity of what lies at the path, links not followed.
gemeinsam::Ergebnis<Kennung> kennung(Pfad const& pfad);
// The same file with the same size and modification time. Setting permissions
// or extended attributes moves only the change time, so where the identities
// differ but this holds, the bytes are to be compared before a file counts as
// changed.
inline bool gleicher_stand(Kennung const& a, Kennung const& b) {
    return a.geraet == b.geraet && a.inode == b.inode && a.groesse == b.groesse && a.mtime_s == b.mtime_s &&
           a.mtime_ns == b.mtime_ns;
}

// The hash of a file's logical bytes (XXH3, 128 bits); holes count as zeros.
struct Summe {
    std::uint64_t hoch = 0, tief = 0;
    bool operator==(Summe const&) const = default;
};

// A regular file for reading; anything else (FIFO, device, socket, folder)
// is refused without blocking on it. Errors are the system's texts.
gemeinsam::Ergebnis<Handle> lesend_oeffnen(Pfad const& pfad, bool verweisen_folgen);
// A new file that must not exist yet (no link followed), mode 0600, open
// for writing and reading back.
gemeinsam::Ergebnis<Handle> privat_anlegen(Pfad const& pfad);

gemeinsam::Ergebnis<Kennung> kennung(Handle const& datei);

struct Kopie {
    std::uint64_t bytes = 0;
    // Of the bytes read from the source; none for a clone, which shares
    // the source's blocks and is never read.
    std::optional<Summe> summe;
    bool abgebrochen = false;
};
// Copies the whole source into the empty file `ziel`. Where the file system can,
// the file becomes a clone (`klonen` is cleared for good where it cannot).
// Otherwise the source's data extents are read in chunks of the buffer's
// size and hashed, its holes hashed as zeros and left holes; each chunk
// goes over by the kernel (copy_file_range, else sendfile; a source that
// changes meanwhile shows in the check) or, where neither works, as written
// from the buffer (`kernkopie` is cleared where copy_file_range cannot).
// Writeback starts chunk by chunk. `abbrechen` is read before every chunk.
gemeinsam::Ergebnis<Kopie> kopieren(Handle const& ziel, Handle const& quelle, std::vector<char>& puffer,
                                    std::atomic<bool> const& abbrechen, std::atomic<bool>& klonen,
                                    std::atomic<bool>& kernkopie);

// The whole file from its start, read from the device (its cached pages
// dropped first; call after synchronisieren): logical bytes and hash, holes
// hashed as zeros without reading them. `abbrechen` is read before every
// chunk.
struct Gelesen {
    std::uint64_t bytes = 0;
    Summe summe;
    bool abgebrochen = false;
};
gemeinsam::Ergebnis<Gelesen> vom_geraet_lesen(Handle const& datei, std::vector<char>& puffer,
                                              std::atomic<bool> const& abbrechen);

// Whether two open files hold the same bytes, read from their starts in
// pieces of the smaller buffer's size (the handles' offsets stay as they are).
// `abbrechen` is read before every piece.
struct Vergleich {
    bool gleich = false;
    bool abgebrochen = false;
};
gemeinsam::Ergebnis<Vergleich> bytes_vergleichen(Handle const& a, Handle const& b, std::vector<char>& pa,
                                                 std::vector<char>& pb, std::atomic<bool> const& abbrechen);

// The modification time and permission bits of `quelle` on `ziel`; the access
// time stays as it is.
gemeinsam::Status zeit_und_rechte_uebernehmen(Handle const& ziel, Handle const& quelle);

// Renames without replacing: false when something already lies at the target.
// Where the file system lacks RENAME_NOREPLACE, a hard link (which never
// replaces) and the removal of the old name stand in; where it has no hard
// links either, the target is looked at right before a plain rename.
gemeinsam::Ergebnis<bool> umbenennen_ohne_ersetzen(Pfad const& von, Pfad const& nach);

// Flushes a folder's entries (new names, renames) to the disk.
gemeinsam::Status ordner_synchronisieren(Pfad const& ordner);

}  // namespace sys
