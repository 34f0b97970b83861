#pragma once
// The checks a folder, or a place for a new folder, passes before the host takes
// it for the user's files, and the marker of a folder that joins the list.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "ablage/ablage.h"
#include "ablage/fehler.h"
#include "ablage/pfad.h"

namespace ablage {

using Pfad = std::filesystem::path;

// The reference folders, gathered once per command that checks.
struct Pruefumfeld {
    std::vector<Pfad> app_ordner;
    std::vector<Pfad> programm_ordner;
    std::vector<Pfad> bekannte_ordner;  // ends with the home folder
    std::vector<Fernhalten> listen_ordner;
    std::optional<Pfad> konto_ordner;  // canonical
    std::optional<Pfad> heim;
};
Pruefumfeld pruefumfeld_sammeln(Ablage const& ablage);

// What an existing folder holds.
struct Befund {
    Pfad pfad;  // canonical
    std::string art;  // "leer", "fortsetzen" or "inhalt"
    std::uint64_t dateien = 0;
    std::uint64_t ordner = 0;
    bool gekuerzt = false;
    bool lorvo = false;
    bool obsidian = false;
};

// The cleaned folder name.
gemeinsam::Ergebnis<std::string, Fehler> name_pruefen(std::string_view text);
gemeinsam::Ergebnis<Befund, Fehler> ordner_pruefen(Pfad const& pfad, Pruefumfeld const& umfeld);
// The folder to be created: the place (canonical) joined with the name or a free
// variant of it. Creates nothing.
gemeinsam::Ergebnis<Pfad, Fehler> ort_pruefen(Pfad const& ort, std::string const& name, Pruefumfeld const& umfeld);

// "wurzel", "system" or none.
std::optional<std::string_view> systemordner(Pfad const& pfad, std::optional<Pfad> const& heim);
// A file could be created and written in the folder; the probe is always removed.
bool schreibprobe(Pfad const& ordner);

gemeinsam::Status listenmarke_setzen(Pfad const& ordner, std::string const& id);
// The `pfad` of every `lokal` entry, in list order.
std::vector<Pfad> lokale_pfade(Liste const& liste);

}  // namespace ablage
