#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "gemeinsam/ergebnis.h"

namespace sys {

// The device of a folder that is itself no link; the system's refusal
// otherwise (ENOTDIR for anything but a folder).
gemeinsam::Ergebnis<std::uint64_t> geraet_ohne_link(std::filesystem::path const& ordner);
// This process's id.
std::uint32_t prozess_id();
// The running executable's path.
std::optional<std::filesystem::path> programmpfad();
// How old an earlier boot's temporary file must be before a sweep may take it.
inline constexpr long tmp_mindestalter_s = 60;
// Removes from `ordner` (not below it) the host's temporary files (names of
// `gemeinsam::tmp_name`'s form) that this host provably left: its host key,
// and either this boot with a writer process that no longer exists or an
// earlier boot of this host at least `tmp_mindestalter_s` old; only regular
// files of this user. Every other name is the user's and stays.
// A folder that is itself a link is not swept.
void verwaiste_tmp_entfernen(std::filesystem::path const& ordner);
// The same in `ordner` and every folder below it, walked through folder
// handles, links never followed, never into another mount (at most `tiefe`
// levels down).
void verwaiste_tmp_entfernen_unter(std::filesystem::path const& ordner, unsigned tiefe);

}  // namespace sys
