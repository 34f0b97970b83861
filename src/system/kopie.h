#pragma once
// File services of the folder move: regular files opened for reading,
// exclusive temporary files flushed with their source's time and permission
// bits, renames that never replace.
#include <cstddef>
#include <filesystem>
#include <string>

#include "gemeinsam/ergebnis.h"

namespace sys {

using Pfad = std::filesystem::path;

class Datei {
public:
    Datei() = default;
    Datei(Datei&& andere) noexcept : fd_(andere.fd_) { andere.fd_ = -1; }
    Datei& operator=(Datei&& andere) noexcept;
    Datei(Datei const&) = delete;
    Datei& operator=(Datei const&) = delete;
    ~Datei();

    // A regular file for reading; anything else (FIFO, device, socket, folder)
    // is refused without blocking on it. Errors are the system's texts.
    static gemeinsam::Ergebnis<Datei> lesen(Pfad const& pfad, bool verweisen_folgen);
    // A new file that must not exist yet (no link followed), mode 0600.
    static gemeinsam::Ergebnis<Datei> exklusiv_anlegen(Pfad const& pfad);

    // Bytes read, 0 at the end; retries interrupted reads.
    gemeinsam::Ergebnis<std::size_t> lesen_teil(char* puffer, std::size_t laenge);
    gemeinsam::Status alles_schreiben(char const* daten, std::size_t laenge);
    // The modification time and permission bits of the other file; the access
    // time stays as it is.
    gemeinsam::Status zeit_und_rechte_von(Datei const& quelle);
    gemeinsam::Status synchronisieren();
    gemeinsam::Status schliessen();

private:
    explicit Datei(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Renames without replacing: false when something already lies at the target.
gemeinsam::Ergebnis<bool> umbenennen_ohne_ersetzen(Pfad const& von, Pfad const& nach);

// Flushes a folder's entries (new names, renames) to the disk.
gemeinsam::Status ordner_synchronisieren(Pfad const& ordner);

}  // namespace sys
