#pragma once
// One command call of the page and its answer.
#include <cstdint>
#include <optional>
#include <string>

#include "gemeinsam/ergebnis.h"
#include "aufruf/typen.h"

namespace aufruf {

inline Rueckgabe ablehnen(std::string text) { return Ablehnung{std::move(text)}; }

// Limits of a JSON body: its size in bytes, and how deep containers may nest
// (the argument object counts). A raw body in one request is bounded by the
// shell: larger ones come in chunks.
inline constexpr std::size_t max_json_bytes = 1 << 20;
inline constexpr std::size_t max_json_tiefe = 128;
// The largest raw body either way: one upload, one read.
inline constexpr std::uint64_t max_roh_bytes = 1ull << 30;

// The refusal of a JSON body over `max_json_bytes`.
std::string json_zu_gross(std::string const& befehl);
// The refusal of a byte answer larger than the shell's way carries (Aufruf::antwort_hoechstens).
std::string zu_gross_fuer_weg(std::uint64_t hoechstens);

// Reads `json_text` into `argumente` within those limits; the error is the
// shell's invalid-arguments text.
gemeinsam::Status argumente_lesen(Aufruf& aufruf);

// Argument decoding; every error is the shell's invalid-arguments text.
class Argumente {
public:
    explicit Argumente(Aufruf const& aufruf);

    // False for a raw body sent to a JSON command.
    bool gueltig() const { return fehler_.empty(); }
    std::string const& fehler() const { return fehler_; }

    gemeinsam::Ergebnis<std::string> text(char const* schluessel) const;
    gemeinsam::Ergebnis<std::optional<std::string>> text_opt(char const* schluessel) const;
    gemeinsam::Ergebnis<std::optional<bool>> bool_opt(char const* schluessel) const;
    // A non-negative whole number that fits 64 bits.
    gemeinsam::Ergebnis<std::uint64_t> ganzzahl(char const* schluessel) const;
    // The value inside the call, never a copy: page values are not walked or copied.
    gemeinsam::Ergebnis<json const*> objekt(char const* schluessel) const;
    // Any JSON value; absent fails.
    gemeinsam::Ergebnis<json const*> wert(char const* schluessel) const;

private:
    json const* finden(char const* schluessel) const;
    std::string falsch(char const* schluessel, char const* erwartet) const;
    std::string const& befehl_;
    json const* objekt_ = nullptr;
    std::string fehler_;
};

// A header as the raw-body convention reads it: visible ASCII or tab only,
// percent-decoded, read as UTF-8 with U+FFFD for invalid sequences.
std::optional<std::string> kopf_text(Aufruf const& aufruf, std::string const& name);
// x-lorvo-epoche: trimmed unsigned 64-bit decimal, leading "+" allowed.
std::optional<std::uint64_t> kopf_zahl(Aufruf const& aufruf, std::string const& name);

// Helpers of the header reading, shared with other decoders.
bool kopfwert_lesbar(std::string_view wert);
std::string prozent_dekodieren(std::string_view wert);

inline constexpr char const* erwartet_roh = "Erwartet die Datei als rohe Bytes";

}  // namespace aufruf
