#pragma once
// The storage check: notices at start when the web view's databases vanished.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "aufruf/aufruf.h"
#include "schale/schale.h"

namespace lib {

using aufruf::Aufruf;
using aufruf::Rueckgabe;

using schale::webview_ordner;

// One measurement of the local data folder.
struct SpeicherStand {
    std::uint32_t idb = 0;
    bool local_storage = false;
    std::string zeit = "0";
    std::string ordner;
    bool operator==(SpeicherStand const&) const = default;
};

struct SpeicherBericht {
    SpeicherStand vorher;
    SpeicherStand jetzt;
    std::string protokoll;
};

// The finding of this start; fixed once the set-up has run.
struct SpeicherWache {
    std::optional<SpeicherBericht> bericht;
};

// The snapshot file's form: compact, keys in field order.
std::string stand_json(SpeicherStand const& stand);
// Object (any key order, other keys ignored) or array of the four values; anything else is absent.
std::optional<SpeicherStand> stand_lesen(std::string_view text);
bool ist_verlust(std::optional<SpeicherStand> const& vorher, SpeicherStand const& jetzt);

// The general search below the local data folder (depth 0 for the folder itself).
void speicher_durchsuchen(std::filesystem::path const& ordner, unsigned tiefe, SpeicherStand& stand);
SpeicherStand speicher_messen(std::filesystem::path const& lokal);

// Measures, compares with the previous start, reports a loss; never fails.
std::optional<SpeicherBericht> speicher_wache_pruefen(schale::App& app);

// Command: the finding of this start, or null.
Rueckgabe speicher_wache(schale::App& app, Aufruf const& aufruf);

}  // namespace lib
