#pragma once
// The record the file commands report about one item.
#include <cstdint>
#include <string>

#include "aufruf/aufruf.h"
#include "system/datei.h"

namespace ordner {

struct Datei {
    std::string name;
    bool ordner = false;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    std::uint64_t ctime = 0;

    // {name, type, size, mtime, ctime} in this order.
    aufruf::json als_json() const;
};

// Whole milliseconds since 1970; 0 for a time before it.
std::uint64_t filetime_ms(sys::Zeit zeit);

// From a name (raw bytes) and the item's metadata; a missing birth time is 0.
Datei datei_aus_metadaten(std::string const& name, sys::Metadaten const& m);

}  // namespace ordner
