/*
 * Turns an item's system metadata into the record the file commands report, converting its times
 * to whole milliseconds and writing it out as JSON.
 */
#include "ordner/datei.h"

#include <limits>

#include "gemeinsam/text.h"

namespace ordner {

aufruf::json Datei::als_json() const {
    aufruf::json j;
    j["name"] = name;
    j["type"] = ordner ? "directory" : "file";
    j["size"] = size;
    j["mtime"] = mtime;
    j["ctime"] = ctime;
    return j;
}

std::uint64_t filetime_ms(sys::Zeit zeit) {
    if (zeit.sekunden < 0) return 0;
    auto s = static_cast<std::uint64_t>(zeit.sekunden);
    // Past this bound s * 1000 could overflow, so such times clamp to the largest value.
    constexpr auto grenze = std::numeric_limits<std::uint64_t>::max() / 1000 - 1;
    if (s > grenze) return std::numeric_limits<std::uint64_t>::max();
    return s * 1000 + zeit.nanosekunden / 1000000;
}

Datei datei_aus_metadaten(std::string const& name, sys::Metadaten const& m) {
    Datei d;
    d.name = gemeinsam::utf8_verlustbehaftet(name);
    d.ordner = m.art == sys::Art::ordner;
    // A folder reports size 0, whatever the system gives.
    d.size = d.ordner ? 0 : m.groesse;
    d.mtime = filetime_ms(m.geaendert);
    d.ctime = m.angelegt ? filetime_ms(*m.angelegt) : 0;
    return d;
}

}  // namespace ordner
