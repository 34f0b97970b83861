#pragma once
// Files and folders through open handles. Everything below a folder handle is
// reached without leaving it, so a folder swapped for a link meanwhile cannot
// lead elsewhere.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "system/handle.h"

namespace sys {

using Pfad = std::filesystem::path;

enum class Art { ordner, datei, link, sockel, andere };

struct Zeit {
    std::int64_t sekunden = 0;
    std::uint32_t nanosekunden = 0;
};

struct Metadaten {
    Art art = Art::andere;
    std::uint64_t groesse = 0;
    Zeit geaendert;
    std::optional<Zeit> angelegt;  // only where the file system keeps a birth time
    std::uint32_t rechte = 0;  // permission bits (mode & 07777)
    std::uint32_t besitzer = 0;  // the owner's user id
    std::uint64_t geraet = 0, inode = 0;  // which file it is
};

// An absolute folder, opened for listing; without `links_folgen` a link there is refused.
gemeinsam::Ergebnis<Handle> ordner_oeffnen(Pfad const& pfad, bool links_folgen = true);

// Resolves a relative path ("" or "." is `basis` itself) below `basis`: links
// are followed only while they stay below it; leaving it fails with EXDEV.
// `ordner` gives a handle for listing (the item must be a folder), otherwise
// a handle that only names the item. Uses openat2 RESOLVE_BENEATH and falls
// back to schrittweise_oeffnen where the kernel lacks it.
gemeinsam::Ergebnis<Handle> unter_oeffnen(Handle const& basis, std::string const& pfad, bool ordner);
// The same, one component at a time with O_NOFOLLOW and the links resolved here.
gemeinsam::Ergebnis<Handle> schrittweise_oeffnen(Handle const& basis, std::string const& pfad, bool ordner);

// Metadata of `pfad` relative to `basis` ("" = `basis` itself), following a
// link in its last component or not.
gemeinsam::Ergebnis<Metadaten> metadaten(Handle const& basis, std::string const& pfad, bool folgen);
// The same by a path of its own.
gemeinsam::Ergebnis<Metadaten> metadaten(Pfad const& pfad, bool folgen);

// A folder directly inside `eltern`, never through a link.
gemeinsam::Ergebnis<Handle> unterordner_oeffnen(Handle const& eltern, std::string const& name);
// A regular file directly inside `eltern` for reading: links are refused
// (ELOOP), and anything but a regular file or folder is never opened in a way
// that could block (a FIFO, a device); the caller checks the kind.
gemeinsam::Ergebnis<Handle> zum_lesen_oeffnen(Handle const& eltern, std::string const& name);

struct Verzeichniseintrag {
    std::string name;  // raw bytes of the name
    std::optional<Art> art;  // from the listing itself, when it tells
};
// The entries of a folder in the system's order, without "." and "..".
gemeinsam::Ergebnis<std::vector<Verzeichniseintrag>> auflisten(Handle const& ordner);
// True when the listing yields any entry; an entry that cannot be read counts.
gemeinsam::Ergebnis<bool> hat_eintraege(Handle const& ordner);

gemeinsam::Status ordner_anlegen(Handle const& eltern, std::string const& name);
// A folder by its path, with these permission bits (less the umask).
gemeinsam::Status ordner_anlegen(Pfad const& pfad, std::uint32_t rechte);
// A new file, never an existing one and never through a link.
gemeinsam::Ergebnis<Handle> exklusiv_anlegen(Handle const& eltern, std::string const& name);
// Sets an open file's permission bits.
gemeinsam::Status rechte_setzen(Handle const& datei, std::uint32_t rechte);
// The same for the item `name` directly inside `eltern`.
gemeinsam::Status rechte_setzen(Handle const& eltern, std::string const& name, std::uint32_t rechte);
// Cuts an open file to `laenge` bytes.
gemeinsam::Status kuerzen(Handle const& datei, std::uint64_t laenge);

// `ersetzen` false: an item that exists at the target is never replaced (EEXIST);
// on file systems without a no-replace rename the target is looked at first.
gemeinsam::Status umbenennen(Handle const& von_ordner, std::string const& von, Handle const& nach_ordner,
                    std::string const& nach, bool ersetzen);
gemeinsam::Status entfernen(Handle const& eltern, std::string const& name, bool ordner);

// Every link resolved.
gemeinsam::Ergebnis<Pfad> kanonisch(Pfad const& pfad);

// The whole file as bytes. Without `links_folgen` a link is refused; only a
// regular file is read ("keine Datei", no system number), and a FIFO planted
// there never makes the reader wait.
gemeinsam::Ergebnis<std::string> datei_lesen(Pfad const& pfad, bool links_folgen = true);

}  // namespace sys
