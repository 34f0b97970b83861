#include "gemeinsam/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "gemeinsam/text.h"

namespace gemeinsam {

namespace {

void text_schreiben(std::string& aus, std::string const& roh) {
    // Strings inside the host are UTF-8; anything else is mended rather than
    // written as invalid JSON.
    std::string const* s = &roh;
    std::string ersatz;
    if (!ist_utf8(roh)) {
        ersatz = utf8_verlustbehaftet(roh);
        s = &ersatz;
    }
    static constexpr char hex[] = "0123456789abcdef";
    aus.push_back('"');
    for (char c : *s) {
        auto b = static_cast<unsigned char>(c);
        switch (b) {
            case '"': aus += "\\\""; break;
            case '\\': aus += "\\\\"; break;
            case 8: aus += "\\b"; break;
            case 9: aus += "\\t"; break;
            case 10: aus += "\\n"; break;
            case 12: aus += "\\f"; break;
            case 13: aus += "\\r"; break;
            default:
                if (b < 0x20) {
                    aus += "\\u00";
                    aus.push_back(hex[b >> 4]);
                    aus.push_back(hex[b & 15]);
                } else {
                    aus.push_back(c);
                }
        }
    }
    aus.push_back('"');
}

void zahl_schreiben(std::string& aus, double d) {
    if (!std::isfinite(d)) {
        aus += "null";
        return;
    }
    char puffer[64];
    auto [ende, ec] = std::to_chars(puffer, puffer + sizeof puffer, d);
    std::string_view t(puffer, static_cast<std::size_t>(ende - puffer));
    aus += t;
    // A double stays a double when read back.
    if (t.find_first_of(".e") == std::string_view::npos) aus += ".0";
}

void einruecken(std::string& aus, std::size_t tiefe) {
    aus.push_back('\n');
    aus.append(2 * tiefe, ' ');
}

void schreiben(std::string& aus, json const& w, std::size_t tiefe, bool schoen) {
    switch (w.type()) {
        case json::value_t::object: {
            if (w.empty()) {
                aus += "{}";
                return;
            }
            aus.push_back('{');
            bool erst = true;
            for (auto it = w.begin(); it != w.end(); ++it) {
                if (!erst) aus.push_back(',');
                erst = false;
                if (schoen) einruecken(aus, tiefe + 1);
                text_schreiben(aus, it.key());
                aus += schoen ? ": " : ":";
                schreiben(aus, it.value(), tiefe + 1, schoen);
            }
            if (schoen) einruecken(aus, tiefe);
            aus.push_back('}');
            return;
        }
        case json::value_t::array: {
            if (w.empty()) {
                aus += "[]";
                return;
            }
            aus.push_back('[');
            bool erst = true;
            for (auto const& e : w) {
                if (!erst) aus.push_back(',');
                erst = false;
                if (schoen) einruecken(aus, tiefe + 1);
                schreiben(aus, e, tiefe + 1, schoen);
            }
            if (schoen) einruecken(aus, tiefe);
            aus.push_back(']');
            return;
        }
        case json::value_t::string: text_schreiben(aus, w.get_ref<std::string const&>()); return;
        case json::value_t::boolean: aus += w.get<bool>() ? "true" : "false"; return;
        case json::value_t::number_integer: aus += std::to_string(w.get<std::int64_t>()); return;
        case json::value_t::number_unsigned: aus += std::to_string(w.get<std::uint64_t>()); return;
        case json::value_t::number_float: zahl_schreiben(aus, w.get<double>()); return;
        default: aus += "null"; return;
    }
}

// Builds the value from the parser's events, as the library's own DOM builder
// does, plus the checks of the host's files.
class Aufbau {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    Aufbau(DoppelRegel const& regel, std::size_t max_tiefe) : regel_(regel), max_tiefe_(max_tiefe) {}

    bool null() { return ablegen(nullptr); }
    bool boolean(bool b) { return ablegen(b); }
    bool number_integer(number_integer_t z) { return ablegen(z); }
    bool number_unsigned(number_unsigned_t z) { return ablegen(z); }
    bool number_float(number_float_t z, string_t const&) {
        if (!std::isfinite(z)) return scheitern("Zahl außerhalb des Bereichs");
        return ablegen(z);
    }
    bool string(string_t& s) { return ablegen(std::move(s)); }
    bool binary(binary_t&) { return scheitern("unerwartete Binärdaten"); }

    bool start_object(std::size_t) { return oeffnen(json::object()); }
    bool start_array(std::size_t) { return oeffnen(json::array()); }
    bool end_object() { return schliessen(); }
    bool end_array() { return schliessen(); }

    bool key(string_t& k) {
        Ebene& e = stapel_.back();
        if (e.wert->contains(k)) {
            if (regel_) {
                std::vector<Stufe> pfad;
                for (std::size_t i = 1; i < stapel_.size(); ++i) pfad.push_back(stapel_[i].stufe);
                if (regel_(pfad, k)) return scheitern("Schlüssel „" + k + "“ doppelt");
            }
        }
        e.schluessel = std::move(k);
        return true;
    }

    bool parse_error(std::size_t position, std::string const&, nlohmann::detail::exception const&) {
        if (fehler_.empty()) fehler_ = "kein JSON (Stelle " + std::to_string(position) + ")";
        return false;
    }

    json ergebnis() { return std::move(wurzel_); }
    std::string const& fehler() const { return fehler_; }

private:
    struct Ebene {
        json* wert;
        Stufe stufe;  // how the parent reaches this container
        std::string schluessel;
        std::size_t index = 0;
    };

    bool scheitern(std::string text) {
        fehler_ = std::move(text);
        return false;
    }

    // Places a value in the current container; answers where it went.
    json* einsetzen(json&& w, Stufe* stufe) {
        if (stapel_.empty()) {
            wurzel_ = std::move(w);
            return &wurzel_;
        }
        Ebene& e = stapel_.back();
        if (e.wert->is_array()) {
            if (stufe) *stufe = Stufe{true, {}, e.index};
            ++e.index;
            e.wert->push_back(std::move(w));
            return &e.wert->back();
        }
        if (stufe) *stufe = Stufe{false, e.schluessel, 0};
        json& ziel = (*e.wert)[e.schluessel];
        ziel = std::move(w);
        return &ziel;
    }

    bool ablegen(json&& w) {
        einsetzen(std::move(w), nullptr);
        return true;
    }

    bool oeffnen(json&& behaelter) {
        if (stapel_.size() + 1 > max_tiefe_) return scheitern("zu tief verschachtelt");
        Stufe stufe;
        json* ort = einsetzen(std::move(behaelter), &stufe);
        stapel_.push_back(Ebene{ort, std::move(stufe), {}, 0});
        return true;
    }

    bool schliessen() {
        stapel_.pop_back();
        return true;
    }

    DoppelRegel const& regel_;
    std::size_t max_tiefe_;
    json wurzel_;
    std::vector<Ebene> stapel_;
    std::string fehler_;
};

}  // namespace

std::string json_schoen(json const& wert) {
    std::string aus;
    schreiben(aus, wert, 0, true);
    return aus;
}

std::string json_kompakt(json const& wert) {
    std::string aus;
    schreiben(aus, wert, 0, false);
    return aus;
}

json json_sortiert(json wert) {
    if (wert.is_array()) {
        for (auto& e : wert) e = json_sortiert(std::move(e));
        return wert;
    }
    if (!wert.is_object()) return wert;
    std::vector<std::pair<std::string, json>> glieder;
    for (auto it = wert.begin(); it != wert.end(); ++it) glieder.emplace_back(it.key(), json_sortiert(it.value()));
    std::sort(glieder.begin(), glieder.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    json aus = json::object();
    for (auto& [k, v] : glieder) aus[k] = std::move(v);
    return aus;
}

Ergebnis<json> json_lesen(std::string_view text, DoppelRegel const& doppelt, std::size_t max_tiefe) {
    if (!ist_utf8(text)) return fehlschlag("kein UTF-8");
    // The library would skip a byte order mark; the files have none.
    if (text.starts_with("\xEF\xBB\xBF")) return fehlschlag("Byte-Order-Mark");
    Aufbau aufbau(doppelt, max_tiefe);
    bool ok = json::sax_parse(text.begin(), text.end(), &aufbau, json::input_format_t::json, true);
    if (!ok) return fehlschlag(aufbau.fehler().empty() ? std::string("kein JSON") : aufbau.fehler());
    return aufbau.ergebnis();
}

bool ist_eines(std::string_view schluessel, std::initializer_list<std::string_view> namen) {
    return std::find(namen.begin(), namen.end(), schluessel) != namen.end();
}

}  // namespace gemeinsam
