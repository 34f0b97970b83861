#pragma once
// Where the user's and the application's folders are on this system.
#include <filesystem>
#include <optional>
#include <string_view>


namespace sys {

using Pfad = std::filesystem::path;

// $HOME, without which no folder of the user can be named.
std::optional<Pfad> heimordner();
// XDG base folders ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME with their defaults).
std::optional<Pfad> konfig_basis();
std::optional<Pfad> daten_basis();
std::optional<Pfad> cache_basis();
// A user folder from user-dirs.dirs (key such as "DOCUMENTS"), with the usual English default.
std::optional<Pfad> benutzerordner(std::string_view schluessel, std::string_view vorgabe);

}  // namespace sys
