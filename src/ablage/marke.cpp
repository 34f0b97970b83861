/*
 * Converts the folder marker between the Marke struct and JSON, and reads and writes the marker
 * file. marke_parsen admits only the marker's top-level keys. It refuses a present key of the
 * wrong type instead of skipping it and leaves absent keys at their defaults. marke_lesen and
 * marken_kennung build on the parser, and marke_schreiben writes with atomar_schreiben.
 */
#include "ablage/marke.h"

#include "gemeinsam/datei.h"
#include "system/datei.h"
#include "system/ersetzen.h"
#include "ablage/eintrag.h"

namespace ablage {

using gemeinsam::json;

json marke_json(Marke const& m) {
    json j = json::object();
    j["v"] = m.v;
    j["status"] = m.status;
    // Absent optional fields are left out of the object rather than written as null.
    if (m.von) j["von"] = *m.von;
    if (m.nach) j["nach"] = *m.nach;
    j["am"] = m.am;
    if (m.id) j["id"] = *m.id;
    if (m.angelegt) j["angelegt"] = *m.angelegt;
    return j;
}

std::optional<Marke> marke_parsen(std::string_view text) {
    auto regel = [](std::span<gemeinsam::Stufe const> pfad, std::string_view k) {
        // The rule admits only these seven keys, and only at the top level, where the path of
        // Stufe is empty.
        return pfad.empty() && gemeinsam::ist_eines(k, {"v", "status", "von", "nach", "am", "id", "angelegt"});
    };
    auto gelesen = gemeinsam::json_lesen(text, regel);
    if (!gelesen || !gelesen->is_object()) return std::nullopt;
    json const& j = *gelesen;
    Marke m;
    auto zahl = [&](char const* k, std::uint64_t max, auto& ziel) {
        auto w = j.find(k);
        if (w == j.end()) return true;
        // A value above max is refused, not cut: 4294967295 passes for "v" but 4294967296 fails. A
        // negative or fractional number fails the unsigned test.
        if (!w->is_number_unsigned() || w->template get<std::uint64_t>() > max) return false;
        ziel = static_cast<std::remove_reference_t<decltype(ziel)>>(w->template get<std::uint64_t>());
        return true;
    };
    auto text_opt = [&](char const* k, std::optional<std::string>& ziel) {
        auto w = j.find(k);
        // A null optional text counts as absent, as does a null "angelegt" below.
        if (w == j.end() || w->is_null()) return true;
        if (!w->is_string()) return false;
        ziel = w->get<std::string>();
        return true;
    };
    if (!zahl("v", 0xFFFFFFFFu, m.v) || !zahl("am", UINT64_MAX, m.am)) return std::nullopt;
    if (auto w = j.find("status"); w != j.end()) {
        if (!w->is_string()) return std::nullopt;
        m.status = w->get<std::string>();
    }
    if (!text_opt("von", m.von) || !text_opt("nach", m.nach) || !text_opt("id", m.id)) return std::nullopt;
    if (auto w = j.find("angelegt"); w != j.end() && !w->is_null()) {
        if (!w->is_number_unsigned()) return std::nullopt;
        m.angelegt = w->get<std::uint64_t>();
    }
    return m;
}

std::optional<Marke> marke_lesen(Pfad const& ordner) {
    // Only a regular file counts: a link there could point anywhere.
    auto bytes = sys::datei_lesen(ordner / marken_name, false);
    if (!bytes) return std::nullopt;
    return marke_parsen(*bytes);
}

std::optional<std::string> marken_kennung(Pfad const& ordner) {
    auto m = marke_lesen(ordner);
    if (!m || !m->id || !ist_kennung(*m->id)) return std::nullopt;
    return m->id;
}

gemeinsam::Status marke_schreiben(Pfad const& datei, Marke const& marke) {
    return sys::atomar_schreiben(datei, marke_json(marke));
}

}  // namespace ablage
