#include "gemeinsam/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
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

void skalar_schreiben(std::string& aus, json const& w) {
    switch (w.type()) {
        case json::value_t::string: text_schreiben(aus, w.get_ref<std::string const&>()); return;
        case json::value_t::boolean: aus += w.get<bool>() ? "true" : "false"; return;
        case json::value_t::number_integer: aus += std::to_string(w.get<std::int64_t>()); return;
        case json::value_t::number_unsigned: aus += std::to_string(w.get<std::uint64_t>()); return;
        case json::value_t::number_float: zahl_schreiben(aus, w.get<double>()); return;
        default: aus += "null"; return;
    }
}

// With an explicit stack: a value may hold page data, and its depth must not
// become the depth of the call stack.
void schreiben(std::string& aus, json const& wurzel, bool schoen) {
    struct Rahmen {
        json const* wert;
        json::const_iterator naechstes;
    };
    std::vector<Rahmen> stapel;
    auto beginnen = [&](json const& w) {
        if (!w.is_object() && !w.is_array()) return skalar_schreiben(aus, w);
        if (w.empty()) {
            aus += w.is_object() ? "{}" : "[]";
            return;
        }
        aus.push_back(w.is_object() ? '{' : '[');
        stapel.push_back(Rahmen{&w, w.cbegin()});
    };
    beginnen(wurzel);
    while (!stapel.empty()) {
        Rahmen& r = stapel.back();
        std::size_t tiefe = stapel.size();
        if (r.naechstes == r.wert->cend()) {
            if (schoen) einruecken(aus, tiefe - 1);
            aus.push_back(r.wert->is_object() ? '}' : ']');
            stapel.pop_back();
            continue;
        }
        if (r.naechstes != r.wert->cbegin()) aus.push_back(',');
        if (schoen) einruecken(aus, tiefe);
        if (r.wert->is_object()) {
            text_schreiben(aus, r.naechstes.key());
            aus += schoen ? ": " : ":";
        }
        json const& glied = *r.naechstes++;
        beginnen(glied);  // may grow the stack: `r` is not used after this
    }
}

// Builds the value from the parser's events, with the checks of the host's
// files. Each open container collects its members on an explicit stack and is
// made whole when it closes: insertion stays linear in the number of keys (the
// ordered map's own insertion searches every key), the depth limit stops the
// parse before a deeper value exists, and no member is ever copied.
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

    bool start_object(std::size_t) { return oeffnen(true); }
    bool start_array(std::size_t) { return oeffnen(false); }
    bool end_object() { return schliessen(); }
    bool end_array() { return schliessen(); }

    bool key(string_t& k) {
        Ebene& e = stapel_.back();
        auto [it, neu] = e.orte.try_emplace(k, e.glieder.size());
        if (!neu && regel_) {
            std::vector<Stufe> pfad;
            for (std::size_t i = 1; i < stapel_.size(); ++i) pfad.push_back(stapel_[i].stufe);
            if (regel_(pfad, k)) return scheitern("Schlüssel „" + k + "“ doppelt");
        }
        // A key given twice keeps its first place and takes the last value.
        e.ziel = it->second;
        if (neu) e.glieder.emplace_back(std::move(k), json());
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
        bool objekt;
        Stufe stufe;  // how the parent reaches this container
        std::vector<json> elemente;                      // array
        std::vector<std::pair<std::string, json>> glieder;  // object, in order
        std::unordered_map<std::string, std::size_t> orte;  // key → place in glieder
        std::size_t ziel = 0;                            // place of the current key
    };

    bool scheitern(std::string text) {
        fehler_ = std::move(text);
        return false;
    }

    bool ablegen(json&& w) {
        if (stapel_.empty()) {
            wurzel_ = std::move(w);
            return true;
        }
        Ebene& e = stapel_.back();
        if (e.objekt)
            e.glieder[e.ziel].second = std::move(w);
        else
            e.elemente.push_back(std::move(w));
        return true;
    }

    bool oeffnen(bool objekt) {
        if (stapel_.size() + 1 > max_tiefe_) return scheitern("zu tief verschachtelt");
        Stufe stufe;
        if (!stapel_.empty()) {
            Ebene const& e = stapel_.back();
            stufe = e.objekt ? Stufe{false, e.glieder[e.ziel].first, 0} : Stufe{true, {}, e.elemente.size()};
        }
        stapel_.push_back(Ebene{objekt, std::move(stufe), {}, {}, {}, 0});
        return true;
    }

    bool schliessen() {
        Ebene e = std::move(stapel_.back());
        stapel_.pop_back();
        json fertig;
        if (e.objekt) {
            fertig = json::object();
            // The map's vector directly: its own insertion would search each key again.
            auto& glieder = static_cast<json::object_t::Container&>(*fertig.get_ptr<json::object_t*>());
            glieder.reserve(e.glieder.size());
            for (auto& [k, v] : e.glieder) glieder.emplace_back(std::move(k), std::move(v));
        } else {
            fertig = json::array();
            *fertig.get_ptr<json::array_t*>() = std::move(e.elemente);
        }
        return ablegen(std::move(fertig));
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
    schreiben(aus, wert, true);
    return aus;
}

std::string json_kompakt(json const& wert) {
    std::string aus;
    schreiben(aus, wert, false);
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
