/*
 * Turns the configuration record into JSON and back, and applies the rules for adding notes and
 * given-up folders. konfig_parsen reads each record through Satz, which accepts either an object
 * or an array of values in key order. It also hands doppelt_verboten to the JSON reader, so the
 * record's own keys may not repeat where they belong. konfig_laden reads and parses the file and
 * sets an unreadable one aside; konfig_schreiben writes what konfig_json builds. The recording
 * functions take the record by value and return the changed copy.
 */
#include "ablage/konfig.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "gemeinsam/datei.h"
#include "system/ersetzen.h"
#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"
#include "ablage/pfad.h"
#include "system/datei.h"
#include "system/pfade.h"

namespace ablage {

using gemeinsam::Ergebnis;
using gemeinsam::fehlschlag;

json vermerk_json(Vermerk const& v) {
    json umbenannt = json::array();
    for (auto const& u : v.umbenannt) umbenannt.push_back(json{{"von", u.von}, {"nach", u.nach}});
    json j = json::object();
    j["nr"] = v.nr;
    j["art"] = v.art;
    j["von"] = v.von;
    j["nach"] = v.nach;
    j["am"] = v.am;
    j["kopiert"] = v.kopiert;
    j["gleich"] = v.gleich;
    j["bytes"] = v.bytes;
    j["umbenannt"] = std::move(umbenannt);
    return j;
}

// wurzel is always written, as null when unset, so the key is present even in the default record.
json konfig_json(Konfig const& k) {
    json j = json::object();
    j["v"] = k.v;
    j["wurzel"] = k.wurzel ? json(*k.wurzel) : json(nullptr);
    json vermerke = json::array();
    for (auto const& v : k.vermerke) vermerke.push_back(vermerk_json(v));
    j["vermerke"] = std::move(vermerke);
    json verlassen = json::array();
    for (auto const& l : k.verlassen) verlassen.push_back(json{{"pfad", l.pfad}, {"am", l.am}});
    j["verlassen"] = std::move(verlassen);
    return j;
}

namespace {

// A record is an object with named members or an array of its values in key order.
class Satz {
public:
    Satz(json const& j, std::initializer_list<char const*> namen) : j_(j), namen_(namen) {}
    // With alle_noetig, an array needs exactly one value per name and an object must hold every
    // name. Without it, an array may be shorter and an object may lack names. Extra object members
    // are never rejected here.
    bool gueltig(bool alle_noetig) const {
        if (j_.is_array()) return alle_noetig ? j_.size() == namen_.size() : j_.size() <= namen_.size();
        if (!j_.is_object()) return false;
        if (alle_noetig)
            for (auto n : namen_)
                if (!j_.contains(n)) return false;
        return true;
    }
    // Answers null for a missing member or an index past the array's end, so callers test each
    // field on its own.
    json const* feld(std::size_t i) const {
        if (j_.is_array()) return i < j_.size() ? &j_[i] : nullptr;
        auto it = j_.find(namen_[i]);
        return it == j_.end() ? nullptr : &*it;
    }

private:
    json const& j_;
    std::vector<char const*> namen_;
};

// Only a non-negative integer passes; negative numbers, fractions and other types answer false and
// leave ziel untouched.
bool u64(json const* w, std::uint64_t& ziel) {
    if (!w || !w->is_number_unsigned()) return false;
    ziel = w->get<std::uint64_t>();
    return true;
}

bool text(json const* w, std::string& ziel) {
    if (!w || !w->is_string()) return false;
    ziel = w->get<std::string>();
    return true;
}

// All nine members are required, and one wrong type anywhere, including inside umbenannt, rejects
// the whole note.
std::optional<Vermerk> vermerk_lesen(json const& j) {
    Satz s(j, {"nr", "art", "von", "nach", "am", "kopiert", "gleich", "bytes", "umbenannt"});
    if (!s.gueltig(true)) return std::nullopt;
    Vermerk v;
    if (!u64(s.feld(0), v.nr) || !text(s.feld(1), v.art) || !text(s.feld(2), v.von) || !text(s.feld(3), v.nach) ||
        !u64(s.feld(4), v.am) || !u64(s.feld(5), v.kopiert) || !u64(s.feld(6), v.gleich) || !u64(s.feld(7), v.bytes))
        return std::nullopt;
    // Not null here: gueltig(true) has already ensured a ninth array value or a umbenannt member.
    json const* u = s.feld(8);
    if (!u->is_array()) return std::nullopt;
    for (auto const& e : *u) {
        Satz su(e, {"von", "nach"});
        Umbenannt un;
        if (!su.gueltig(true) || !text(su.feld(0), un.von) || !text(su.feld(1), un.nach)) return std::nullopt;
        v.umbenannt.push_back(std::move(un));
    }
    return v;
}

// Where in the record a container sits, for the rule on keys given twice.
enum class Ort { konfig, vermerke, vermerk, umbenannt_liste, umbenannt, verlassen_liste, verlassen, fremd };

// Follows the path from the root, step by step, by key or by that key's array index. For example
// "vermerke", 0, "umbenannt", 1 gives Ort::umbenannt, and so does 2, 0, 8, 1 in array form. Any
// step off these routes stays fremd to the end.
Ort ort_von(std::span<gemeinsam::Stufe const> pfad) {
    Ort o = Ort::konfig;
    for (auto const& s : pfad) {
        auto ist = [&](char const* name, std::size_t index) {
            return s.ist_index ? s.index == index : s.schluessel == name;
        };
        switch (o) {
            case Ort::konfig: o = ist("vermerke", 2) ? Ort::vermerke : ist("verlassen", 3) ? Ort::verlassen_liste : Ort::fremd; break;
            case Ort::vermerke: o = s.ist_index ? Ort::vermerk : Ort::fremd; break;
            case Ort::vermerk: o = ist("umbenannt", 8) ? Ort::umbenannt_liste : Ort::fremd; break;
            case Ort::umbenannt_liste: o = s.ist_index ? Ort::umbenannt : Ort::fremd; break;
            case Ort::verlassen_liste: o = s.ist_index ? Ort::verlassen : Ort::fremd; break;
            default: o = Ort::fremd;
        }
    }
    return o;
}

// True only for the record's own keys at the place they belong; unknown keys and unknown places
// are never forbidden duplicates.
bool doppelt_verboten(std::span<gemeinsam::Stufe const> pfad, std::string_view k) {
    switch (ort_von(pfad)) {
        case Ort::konfig: return gemeinsam::ist_eines(k, {"v", "wurzel", "vermerke", "verlassen"});
        case Ort::vermerk:
            return gemeinsam::ist_eines(k, {"nr", "art", "von", "nach", "am", "kopiert", "gleich", "bytes", "umbenannt"});
        case Ort::umbenannt: return gemeinsam::ist_eines(k, {"von", "nach"});
        case Ort::verlassen: return gemeinsam::ist_eines(k, {"pfad", "am"});
        default: return false;
    }
}

}  // namespace

Ergebnis<Konfig> konfig_parsen(std::string_view text_) {
    auto gelesen = gemeinsam::json_lesen(text_, doppelt_verboten);
    if (!gelesen) return fehlschlag(gelesen.fehler());
    // Top-level members are optional: an empty object, or an array of up to four values, gives the
    // default record.
    Satz s(*gelesen, {"v", "wurzel", "vermerke", "verlassen"});
    if (!s.gueltig(false)) return fehlschlag("kein Konfig-Satz");
    Konfig k;
    if (json const* w = s.feld(0)) {
        std::uint64_t v = 0;
        // Values above 32 bits are rejected rather than cut short by the cast.
        if (!u64(w, v) || v > 0xFFFFFFFFu) return fehlschlag("v ist keine Version");
        k.v = static_cast<std::uint32_t>(v);
    }
    if (json const* w = s.feld(1); w && !w->is_null()) {
        if (!w->is_string()) return fehlschlag("wurzel ist kein Text");
        k.wurzel = w->get<std::string>();
    }
    if (json const* w = s.feld(2)) {
        if (!w->is_array()) return fehlschlag("vermerke ist keine Liste");
        for (auto const& e : *w) {
            auto v = vermerk_lesen(e);
            // One bad note fails the whole parse, which makes konfig_laden set the file aside.
            if (!v) return fehlschlag("Vermerk unlesbar");
            k.vermerke.push_back(std::move(*v));
        }
    }
    if (json const* w = s.feld(3)) {
        if (!w->is_array()) return fehlschlag("verlassen ist keine Liste");
        for (auto const& e : *w) {
            Satz sl(e, {"pfad", "am"});
            Verlassen l;
            if (!sl.gueltig(true) || !text(sl.feld(0), l.pfad) || !u64(sl.feld(1), l.am))
                return fehlschlag("verlassen unlesbar");
            k.verlassen.push_back(std::move(l));
        }
    }
    return k;
}

KonfigGeladen konfig_laden(std::optional<Pfad> const& konfig_ordner) {
    KonfigGeladen g;
    if (!konfig_ordner) return g;
    g.pfad = *konfig_ordner / std::string(konfig_datei);
    auto bytes = sys::datei_lesen(*g.pfad);
    // A missing file is no fault: the default record comes back with pfad still set.
    if (!bytes && bytes.os() == ENOENT) return g;
    if (bytes)
        if (auto k = konfig_parsen(*bytes)) {
            g.konfig = std::move(*k);
            return g;
        }
    // Kept aside: the next change would otherwise replace the user's choice for good.
    if (auto neu = sys::beiseitelegen(*g.pfad, gemeinsam::jetzt_ms()))
        std::fprintf(stderr, "Lorvo-Desktop: die Wahl des Lorvo-Ordners war nicht lesbar — beiseitegelegt als %s\n",
                     gemeinsam::pfad_text(*neu).c_str());
    // Reached on a read error other than ENOENT, or on a parse failure. The default record is
    // returned whether or not setting the file aside worked.
    return g;
}

gemeinsam::Status konfig_schreiben(Pfad const& pfad, Konfig const& konfig) {
    return sys::atomar_schreiben(pfad, konfig_json(konfig));
}

Konfig vermerk_anhaengen(Konfig k, Vermerk v) {
    std::uint64_t naechste = 0;
    // naechste is one past the highest existing number, held at UINT64_MAX instead of wrapping to
    // zero.
    for (auto const& alt : k.vermerke) naechste = std::max(naechste, alt.nr == UINT64_MAX ? alt.nr : alt.nr + 1);
    // Taking the larger of the clock and naechste keeps numbers rising when the clock goes back:
    // with notes 1000 and 1005 and the clock at 900, the new note gets 1006.
    v.nr = std::max(gemeinsam::jetzt_ms(), naechste);
    // Beyond max_vermerke the oldest notes go from the front, so a thirteenth note pushes out the
    // first.
    k.vermerke.push_back(std::move(v));
    while (k.vermerke.size() > max_vermerke) k.vermerke.erase(k.vermerke.begin());
    return k;
}

Konfig verlassen_streichen(Konfig k, std::string const& pfad_text) {
    Pfad const pfad(pfad_text);
    // Compares with ordner_gleich rather than by text, so every entry that ordner_gleich matches
    // with the path is removed.
    std::erase_if(k.verlassen, [&](Verlassen const& l) { return ordner_gleich(Pfad(l.pfad), pfad); });
    return k;
}

Konfig verlassen_merken(Konfig k, std::string const& pfad_text) {
    // Removing before appending means a folder given up again appears once, at the newest end with
    // a fresh time in seconds; past max_verlassen the oldest entries are dropped.
    k = verlassen_streichen(std::move(k), pfad_text);
    k.verlassen.push_back({pfad_text, gemeinsam::jetzt_s()});
    while (k.verlassen.size() > max_verlassen) k.verlassen.erase(k.verlassen.begin());
    return k;
}

}  // namespace ablage
