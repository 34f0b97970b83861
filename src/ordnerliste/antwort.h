#pragma once
// The answer of finding a folder again and of adding one.
#include <cstdint>
#include <optional>
#include <string>

#include "gemeinsam/json.h"
#include "ordnerliste/ansicht.h"
#include "ablage/fehler.h"
#include "schale/schale.h"

namespace ordnerliste {

// What an add found in the folder.
struct AddBefund {
    std::uint64_t dateien = 0;
    std::uint64_t ordner = 0;
    bool gekuerzt = false;
    bool obsidian = false;
    bool lorvo = false;
    bool wieder = false;  // the entry took up the id the folder's marker carried
    std::optional<std::string> wolke;
    std::uint64_t ausgelagert = 0;
    std::uint64_t ausgelagert_bytes = 0;
};

struct SuchAntwort {
    bool abgebrochen = false;
    std::optional<Fehler> abgelehnt;
    std::optional<EintragAnsicht> eintrag;
    std::optional<AddBefund> befund;

    static SuchAntwort abgelehnt_mit(Fehler f) {
        SuchAntwort a;
        a.abgelehnt = std::move(f);
        return a;
    }
    json als_json() const;
};

}  // namespace ordnerliste
