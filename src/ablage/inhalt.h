#pragma once
// What a folder holds: the survey, the offloaded-file count, free names and
// the names every walk skips.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ablage {

using Pfad = std::filesystem::path;

// Both walks stop here: entries counted, and levels below the folder entered.
inline constexpr std::uint64_t erfassen_hoechstens = 200000;
inline constexpr unsigned tiefe_hoechstens = 24;

// Names of the system's and our own bookkeeping, never user content.
bool wird_ignoriert(std::string_view name);

// "Name (2).ext", "Name (3).ext", … up to 999: the first that is not taken in the folder.
std::optional<std::string> freier_name(Pfad const& ordner, std::string_view name);
// The same, where `vergeben` also marks names as taken that are not on the disk yet.
std::optional<std::string> freier_name(Pfad const& ordner, std::string_view name,
                                       std::function<bool(std::string const&)> const& vergeben);

struct Inhalt {
    std::uint64_t dateien = 0;
    std::uint64_t ordner = 0;
    bool gekuerzt = false;
};
// Counts what the folder holds, without following links.
Inhalt inhalt_erfassen(Pfad const& ordner);

struct Ausgelagert {
    std::uint64_t anzahl = 0;
    std::uint64_t bytes = 0;
};
// Files whose data is not held on this device.
Ausgelagert ausgelagert_zaehlen(Pfad const& ordner);

// A share or a mapped network drive by its text, or a folder on a network mount.
bool netzpfad(Pfad const& pfad);
// The text rule alone.
bool netzpfad_text(std::string_view text);

}  // namespace ablage
