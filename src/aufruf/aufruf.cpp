/*
 * Decodes a call's arguments and headers. argumente_lesen turns the JSON text into the argument
 * object within the size and depth limits. Argumente then reads typed keys from it, each reader
 * failing with the invalid-arguments text; a body that was no object makes every reader fail with
 * that same text. Header values must be visible ASCII or tab, and are either percent-decoded or
 * read as a trimmed decimal.
 */
#include "aufruf/aufruf.h"

#include <cmath>
#include <limits>

#include "gemeinsam/json.h"
#include "gemeinsam/text.h"

namespace aufruf {

using gemeinsam::Ergebnis;
using gemeinsam::fehlschlag;

// `befehl_` refers to the call's name and `objekt_` points into its arguments, so an Argumente
// must not outlive the Aufruf it reads.
Argumente::Argumente(Aufruf const& aufruf) : befehl_(aufruf.name) {
    if (!aufruf.argumente) {
        fehler_ = "Ungültige Argumente für Befehl " + befehl_ + ": erwartet ein JSON-Objekt, nicht rohe Bytes";
    } else if (!aufruf.argumente->is_object()) {
        fehler_ = "Ungültige Argumente für Befehl " + befehl_ + ": erwartet ein JSON-Objekt";
    } else {
        objekt_ = &*aufruf.argumente;
    }
}

// A key set to JSON null counts as absent, so optional readers give none and required ones report
// it as missing.
json const* Argumente::finden(char const* schluessel) const {
    if (!objekt_) return nullptr;
    auto it = objekt_->find(schluessel);
    if (it == objekt_->end() || it->is_null()) return nullptr;
    return &*it;
}

std::string Argumente::falsch(char const* schluessel, char const* erwartet) const {
    if (!fehler_.empty()) return fehler_;
    return "Ungültige Argumente für Befehl " + befehl_ + ": Schlüssel " + schluessel + " " + erwartet;
}

// Builds on text_opt: its error passes through, and an absent or null key becomes a "fehlt" error.
Ergebnis<std::string> Argumente::text(char const* schluessel) const {
    auto t = text_opt(schluessel);
    if (!t) return fehlschlag(t.fehler());
    if (!*t) return fehlschlag(falsch(schluessel, "fehlt"));
    return **t;
}

Ergebnis<std::optional<std::string>> Argumente::text_opt(char const* schluessel) const {
    if (!gueltig()) return fehlschlag(fehler_);
    json const* w = finden(schluessel);
    if (!w) return std::optional<std::string>{};
    if (!w->is_string()) return fehlschlag(falsch(schluessel, "erwartet Text"));
    return std::optional<std::string>(w->get<std::string>());
}

Ergebnis<std::optional<bool>> Argumente::bool_opt(char const* schluessel) const {
    if (!gueltig()) return fehlschlag(fehler_);
    json const* w = finden(schluessel);
    if (!w) return std::optional<bool>{};
    if (!w->is_boolean()) return fehlschlag(falsch(schluessel, "erwartet einen Wahrheitswert"));
    return std::optional<bool>(w->get<bool>());
}

Ergebnis<std::uint64_t> Argumente::ganzzahl(char const* schluessel) const {
    if (!gueltig()) return fehlschlag(fehler_);
    json const* w = finden(schluessel);
    if (!w) return fehlschlag(falsch(schluessel, "fehlt"));
    // Integers read as signed are taken only from zero up, so -1 fails. Floats must be whole, from
    // 0.0 and below 2^64, so 3.0 gives 3 while 1.5 and 2^64 fail.
    if (w->is_number_unsigned()) return w->get<std::uint64_t>();
    if (w->is_number_integer()) {
        if (w->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(w->get<std::int64_t>());
    } else if (w->is_number_float()) {
        // 1.0 is a whole number; 1.5 and -1 are not.
        double d = w->get<double>();
        if (d >= 0 && std::floor(d) == d && d < 18446744073709551616.0) return static_cast<std::uint64_t>(d);
    }
    return fehlschlag(falsch(schluessel, "erwartet eine nicht negative ganze Zahl"));
}

Ergebnis<json const*> Argumente::objekt(char const* schluessel) const {
    if (!gueltig()) return fehlschlag(fehler_);
    json const* w = finden(schluessel);
    if (!w) return fehlschlag(falsch(schluessel, "fehlt"));
    if (!w->is_object()) return fehlschlag(falsch(schluessel, "erwartet ein Objekt"));
    return w;
}

// Unlike the other readers, this one skips finden, so a key set to null is returned as a null
// value rather than counted as missing.
Ergebnis<json const*> Argumente::wert(char const* schluessel) const {
    if (!gueltig()) return fehlschlag(fehler_);
    if (!objekt_) return fehlschlag(falsch(schluessel, "fehlt"));
    auto it = objekt_->find(schluessel);
    if (it == objekt_->end()) return fehlschlag(falsch(schluessel, "fehlt"));
    return &*it;
}

// The limit is printed in whole MiB by shifting right by 20: max_json_bytes of 1 << 20 prints 1.
std::string json_zu_gross(std::string const& befehl) {
    return "Ungültige Argumente für Befehl " + befehl + ": mehr als " + std::to_string(max_json_bytes >> 20) +
           " MiB JSON";
}

std::string zu_gross_fuer_weg(std::uint64_t hoechstens) {
    return "Die Datei ist zu groß für diesen Weg (höchstens " + std::to_string(hoechstens >> 20) +
           " MiB) und wird nicht gelesen";
}

gemeinsam::Status argumente_lesen(Aufruf& aufruf) {
    if (!aufruf.json_text) return gemeinsam::erfolg();
    // The text goes with this call: its memory is given back once it is read.
    Koerper text = std::move(*aufruf.json_text);
    aufruf.json_text.reset();
    // The size is checked before parsing, so an oversized body is never parsed at all.
    if (text.groesse() > max_json_bytes) return fehlschlag(json_zu_gross(aufruf.name));
    auto j = gemeinsam::json_lesen(text.bytes(), {}, max_json_tiefe);
    if (!j) return fehlschlag("Ungültige Argumente für Befehl " + aufruf.name + ": " + j.fehler());
    aufruf.argumente = std::move(*j);
    return gemeinsam::erfolg();
}

// Only tab and the bytes 0x20 to 0x7E pass; an empty value passes too.
bool kopfwert_lesbar(std::string_view wert) {
    for (unsigned char c : wert)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

namespace {
int hexwert(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string prozent_dekodieren(std::string_view wert) {
    std::string bytes;
    bytes.reserve(wert.size());
    for (std::size_t i = 0; i < wert.size(); ++i) {
        // A percent sign is decoded only when two hex digits follow it; otherwise it is copied as
        // is. So "a%20b" gives "a b", while "50%" and "%4G" stay unchanged.
        if (wert[i] == '%' && i + 2 < wert.size() && hexwert(wert[i + 1]) >= 0 && hexwert(wert[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hexwert(wert[i + 1]) * 16 + hexwert(wert[i + 2])));
            i += 2;
        } else {
            bytes.push_back(wert[i]);
        }
    }
    return gemeinsam::utf8_verlustbehaftet(bytes);
}

std::optional<std::string> kopf_text(Aufruf const& aufruf, std::string const& name) {
    auto it = aufruf.kopf.find(name);
    if (it == aufruf.kopf.end() || !kopfwert_lesbar(it->second)) return std::nullopt;
    return prozent_dekodieren(it->second);
}

std::optional<std::uint64_t> kopf_zahl(Aufruf const& aufruf, std::string const& name) {
    auto it = aufruf.kopf.find(name);
    if (it == aufruf.kopf.end() || !kopfwert_lesbar(it->second)) return std::nullopt;
    std::string_view w = it->second;
    auto leer = [](char c) { return c == ' ' || c == '\t'; };
    while (!w.empty() && leer(w.front())) w.remove_prefix(1);
    while (!w.empty() && leer(w.back())) w.remove_suffix(1);
    // Example: " +42 " trims to "+42", the sign is dropped and 42 results; "+" alone or only
    // blanks leave nothing and give none.
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    if (w.empty()) return std::nullopt;
    std::uint64_t zahl = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned ziffer = static_cast<unsigned>(c - '0');
        // Overflow is checked before multiplying. For "18446744073709551616" the last step has
        // zahl 1844674407370955161, above (max - 6) / 10 = 1844674407370955160, so none results; a
        // final 5 passes and gives the maximum.
        if (zahl > (std::numeric_limits<std::uint64_t>::max() - ziffer) / 10) return std::nullopt;
        zahl = zahl * 10 + ziffer;
    }
    return zahl;
}

}  // namespace aufruf
