#pragma once
// Whether a folder lies on a network file system, by its mount type.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sys {

// The path lies on a mount of a network file system.
bool netzlaufwerk(std::filesystem::path const& pfad);
// The rule on the mount type alone ("nfs4", "cifs", "fuse.sshfs", …).
bool netz_dateisystem(std::string_view typ);
// The mount type of the device major:minor in the text of /proc/self/mountinfo.
std::optional<std::string> mounttyp(std::string_view mountinfo, unsigned major, unsigned minor);

}  // namespace sys
