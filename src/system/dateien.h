#pragma once
// Folder handles and walks that never follow links, the write probe, the
// executable's place and the network test by mount type.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sys {

using Pfad = std::filesystem::path;

enum class Eintragsart { ordner, datei, link, sonstiges };

struct Ordnereintrag {
    std::string name;  // the name's bytes as the system lists them
    Eintragsart art;
};

// An item's own attributes, links not followed.
struct Attribute {
    Eintragsart art;
    std::uint64_t groesse = 0;
    bool ausgelagert = false;  // its data is not held on this device
};

// An open folder. Sub-folders are opened relative to it and only when they are
// folders themselves, so a walk never leaves the tree through a link.
class Ordnerhandle {
public:
    // The folder at this path (links in the path are followed).
    static std::optional<Ordnerhandle> oeffnen(Pfad const& pfad);
    Ordnerhandle(Ordnerhandle&& anderer) noexcept;
    Ordnerhandle& operator=(Ordnerhandle&& anderer) noexcept;
    Ordnerhandle(Ordnerhandle const&) = delete;
    Ordnerhandle& operator=(Ordnerhandle const&) = delete;
    ~Ordnerhandle();

    // The direct sub-folder of that name; none for anything but a folder, links included.
    std::optional<Ordnerhandle> unterordner(std::string const& name) const;
    // Lists the entries with the type the listing delivers (one extra look only where
    // the file system leaves the type open); `je` answers false to stop. False when
    // the folder cannot be listed.
    bool auflisten(std::function<bool(Ordnereintrag const&)> const& je) const;
    std::optional<Attribute> attribute(std::string const& name) const;

private:
    explicit Ordnerhandle(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Creates the file exclusively (never through a link), writes all bytes and closes it.
bool exklusiv_schreiben(Pfad const& pfad, std::string_view bytes);

// This process's id, for temporary names.
unsigned long prozessnummer();

// The running executable's path.
std::optional<Pfad> programmpfad();

// The path lies on a mount of a network file system.
bool netzlaufwerk(Pfad const& pfad);
// The rule on the mount type alone ("nfs4", "cifs", "fuse.sshfs", …).
bool netz_dateisystem(std::string_view typ);
// The mount type of the device major:minor in the text of /proc/self/mountinfo.
std::optional<std::string> mounttyp(std::string_view mountinfo, unsigned major, unsigned minor);

}  // namespace sys
