#pragma once
// The fixed description of the host: values, content security policy,
// permissions and grant, and the embedded pages.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/assets.h"
#include "schale/schale.h"
#include "schale/ursprung.h"

namespace lib {

struct Berechtigung {
    std::string name;    // "allow-ordner-liste"
    std::string befehl;  // "ordner_liste"
    bool erlauben;
};

struct Kontext {
    std::string produktname;
    std::string version;
    std::string kennung;
    std::string beschreibung;
    std::vector<std::pair<std::string, std::string>> csp;  // twelve directives
    std::vector<Berechtigung> berechtigungen;               // two per command
    std::vector<std::string> freigabe;                      // granted to `main`, sorted
    std::span<Asset const> assets;
};

// The scheme and origin of the command bridge, as the policy must list them.
inline constexpr std::string_view ipc_schema = schale::ipc_schema;
inline constexpr std::string_view ipc_ursprung = schale::ipc_ursprung;
inline constexpr std::string_view asset_schema = schale::asset_schema;
inline constexpr std::string_view asset_ursprung = schale::asset_ursprung;

Kontext kontext_bauen();
// "directive sources; directive sources; ..."
std::string csp_kopf(Kontext const& kontext);
// The asset scheme: lookup with its fallbacks, decompressed per request.
std::optional<schale::Seite> seite_liefern(Kontext const& kontext, std::string_view pfad);
bool freigegeben(Kontext const& kontext, std::string_view befehl);

}  // namespace lib
