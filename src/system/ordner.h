#pragma once
// Where the user's and the application's folders are on this system.
#include <filesystem>
#include <optional>
#include <string_view>

namespace sys {

using Pfad = std::filesystem::path;

enum class AppOrdner { konfig, daten, lokal, cache };
enum class BekannterOrdner { dokumente, downloads, desktop, bilder, musik, videos, oeffentlich, profil };

// The identifier that names the four application folders.
inline constexpr std::string_view app_kennung = "com.ostvale.lorvo.desktop";

// Where the application's folders (joined with the identifier) and the user's
// folders are. The shell answers it; code below the shell asks through it.
class Orte {
public:
    virtual std::optional<Pfad> app_ordner(AppOrdner art) const = 0;
    virtual std::optional<Pfad> bekannter_ordner(BekannterOrdner art) const = 0;

protected:
    ~Orte() = default;
};

// $HOME, without which no folder of the user can be named.
std::optional<Pfad> heimordner();
// XDG base folders ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME with their defaults).
std::optional<Pfad> konfig_basis();
std::optional<Pfad> daten_basis();
std::optional<Pfad> cache_basis();
// A user folder from user-dirs.dirs (key such as "DOCUMENTS"), with the usual English default.
std::optional<Pfad> benutzerordner(std::string_view schluessel, std::string_view vorgabe);

}  // namespace sys
