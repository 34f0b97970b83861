/*
 * Finds the home folder and the XDG base folders from the environment, and named user folders from
 * user-dirs.dirs. A base folder uses its variable when that holds an absolute path, else a fixed
 * folder below HOME. Without HOME there is no base folder.
 */
#include "system/ordner.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace sys {
namespace {

std::optional<Pfad> umgebung(char const* name) {
    char const* wert = std::getenv(name);
    // Unset, empty or relative values count as missing.
    if (!wert || !*wert || wert[0] != '/') return std::nullopt;
    return Pfad(wert);
}

std::optional<Pfad> basis(char const* variable, char const* unter_heim) {
    if (auto p = umgebung(variable)) return p;
    // For example, with XDG_CONFIG_HOME unset and HOME=/home/a, the result is /home/a/.config.
    if (auto heim = heimordner()) return *heim / unter_heim;
    return std::nullopt;
}

}  // namespace

std::optional<Pfad> heimordner() { return umgebung("HOME"); }
std::optional<Pfad> konfig_basis() { return basis("XDG_CONFIG_HOME", ".config"); }
std::optional<Pfad> daten_basis() { return basis("XDG_DATA_HOME", ".local/share"); }
std::optional<Pfad> cache_basis() { return basis("XDG_CACHE_HOME", ".cache"); }

std::optional<Pfad> benutzerordner(std::string_view schluessel, std::string_view vorgabe) {
    auto heim = heimordner();
    if (!heim) return std::nullopt;
    if (auto konfig = konfig_basis()) {
        // Lines look like: XDG_DOCUMENTS_DIR="$HOME/Dokumente"
        std::ifstream datei(*konfig / "user-dirs.dirs");
        std::string zeile;
        std::string const kopf = "XDG_" + std::string(schluessel) + "_DIR=";
        while (std::getline(datei, zeile)) {
            // `rfind` at position 0 tests only whether the line starts with the key.
            if (zeile.rfind(kopf, 0) != 0) continue;
            std::string wert = zeile.substr(kopf.size());
            if (wert.size() < 2 || wert.front() != '"' || wert.back() != '"') continue;
            wert = wert.substr(1, wert.size() - 2);
            // For example, "$HOME/Dokumente" with HOME=/home/a gives /home/a/Dokumente, since
            // `substr(5)` drops "$HOME".
            if (wert.rfind("$HOME", 0) == 0) return Pfad(heim->string() + wert.substr(5));
            // Other values are skipped and later lines are still tried.
            if (!wert.empty() && wert[0] == '/') return Pfad(wert);
        }
    }
    // Also reached when the file is missing, since `getline` then reads nothing.
    return *heim / std::string(vorgabe);
}

}  // namespace sys
