/*
 * Reads, repairs and writes the folder list records. liste_parsen turns file text into an
 * Ordnerliste and fails on repeated record keys or wrongly typed fields. liste_bereinigen then
 * drops bad and duplicate entries, moves the account entry first, caps the count and settles the
 * active id. eintrag_json and liste_json give the JSON to write back. kennung_erzeugen makes new
 * ids by hashing clock, process id and a counter under a per-thread random SipHash key.
 */
#include "ablage/eintrag.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <unordered_set>

#include "gemeinsam/text.h"
#include "system/prozess.h"

namespace ablage {

using gemeinsam::Ergebnis;
using gemeinsam::fehlschlag;

// A discarded zusatz is unequal even to itself. liste_bereinigen replaces it with an empty object,
// so a list that held one always reports a change.
bool Eintrag::operator==(Eintrag const& b) const {
    if (!(id == b.id && art == b.art && name == b.name && pfad == b.pfad && angelegt == b.angelegt)) return false;
    // A `zusatz` the reader gave up equals nothing.
    if (zusatz.is_discarded() || b.zusatz.is_discarded()) return false;
    return gemeinsam::json_sortiert(zusatz) == gemeinsam::json_sortiert(b.zusatz);
}

// Lowercase only: "oABCDEFGHIJ" fails and "o0123456789" passes. The account id "konto" is not an
// id by this rule and is checked separately.
bool ist_kennung(std::string_view t) {
    if (t.size() != 11 || t[0] != 'o') return false;
    return std::all_of(t.begin() + 1, t.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

namespace {

// SipHash-1-3, the keyed hash that makes ids unpredictable.
class SipHash13 {
public:
    SipHash13(std::uint64_t k0, std::uint64_t k1)
        : v0_(k0 ^ 0x736f6d6570736575ULL), v1_(k1 ^ 0x646f72616e646f6dULL), v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    // Bytes are packed little-endian into rest_, so the byte written at length 10 lands in bits
    // 16–23. Each time the running length reaches a multiple of 8, the word is compressed as one
    // block and cleared.
    void schreiben(unsigned char const* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            rest_ |= std::uint64_t(p[i]) << (8 * (laenge_ % 8));
            ++laenge_;
            if (laenge_ % 8 == 0) {
                block(rest_);
                rest_ = 0;
            }
        }
    }

    // The last block holds the leftover bytes plus the total length mod 256 in its top byte. For
    // the 28 bytes of an id that means 4 leftover bytes and 28 << 56. Then v2 is flipped and three
    // rounds finish the hash.
    std::uint64_t ende() {
        std::uint64_t b = rest_ | (std::uint64_t(laenge_ & 0xff) << 56);
        block(b);
        v2_ ^= 0xff;
        for (int i = 0; i < 3; ++i) runde();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    // Only called with 13, 16, 17, 21 and 32, so neither shift reaches 64.
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    void runde() {
        v0_ += v1_, v1_ = rotl(v1_, 13), v1_ ^= v0_, v0_ = rotl(v0_, 32);
        v2_ += v3_, v3_ = rotl(v3_, 16), v3_ ^= v2_;
        v0_ += v3_, v3_ = rotl(v3_, 21), v3_ ^= v0_;
        v2_ += v1_, v1_ = rotl(v1_, 17), v1_ ^= v2_, v2_ = rotl(v2_, 32);
    }
    void block(std::uint64_t m) {
        v3_ ^= m;
        runde();
        v0_ ^= m;
    }
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t rest_ = 0;
    std::size_t laenge_ = 0;
};

void le_schreiben(SipHash13& h, unsigned __int128 wert, std::size_t bytes) {
    unsigned char puffer[16];
    for (std::size_t i = 0; i < bytes; ++i) puffer[i] = static_cast<unsigned char>(wert >> (8 * i));
    h.schreiben(puffer, bytes);
}

std::uint64_t neue_zahl() {
    // A per-thread random key; its first half counts on for each id.
    thread_local std::pair<std::uint64_t, std::uint64_t> schluessel = [] {
        std::random_device zufall;
        auto z = [&] { return (std::uint64_t(zufall()) << 32) | zufall(); };
        return std::pair{z(), z()};
    }();
    static std::atomic<std::uint64_t> zaehler{0};
    // The post-increment gives each call on a thread its own key.
    SipHash13 h(schluessel.first++, schluessel.second);
    auto seit = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(seit).count();
    // A clock at or before 1970 gives 0. The time takes all 16 bytes.
    le_schreiben(h, ns > 0 ? static_cast<unsigned __int128>(ns) : 0, 16);
    le_schreiben(h, sys::prozess_id(), 4);
    le_schreiben(h, zaehler.fetch_add(1), 8);
    return h.ende();
}

// The code points of valid UTF-8 text.
std::vector<char32_t> zeichen(std::string_view s) {
    // The lead byte sets the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three, else
    // four. The mask keeps its payload bits, so C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. The inner
    // loop stops at the end of the text.
    std::vector<char32_t> aus;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
        for (int j = 1; j < n && i + j < s.size(); ++j) cp = (cp << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
        aus.push_back(cp);
        i += n;
    }
    return aus;
}

// Reverses zeichen: 0xE9 is below 0x800, so it becomes 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void utf8_anhaengen(std::string& aus, char32_t cp) {
    if (cp < 0x80) {
        aus.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        aus.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        aus.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        aus.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        aus.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        aus.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        aus.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        aus.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        aus.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        aus.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The Unicode White_Space property.
bool ist_leerraum(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The last component of a path text, as a file name would be taken.
std::optional<std::string> letzter_teil(std::string const& pfad) {
    // Trailing slashes are removed, but one is kept. So "/a/b//" gives "b", while "/" leaves an
    // empty part and yields no name.
    std::string s = pfad;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    auto pos = s.rfind('/');
    std::string teil = pos == std::string::npos ? s : s.substr(pos + 1);
    if (teil.empty() || teil == "." || teil == "..") return std::nullopt;
    return teil;
}

bool ist_absolut(std::string const& pfad) { return std::filesystem::path(pfad).is_absolute(); }

}  // namespace

// Takes ten base-36 digits, least significant first, from a fresh hash, so the higher part of the
// 64-bit value is dropped. It draws again until the id is not in vorhanden.
std::string kennung_erzeugen(std::vector<std::string> const& vorhanden) {
    static constexpr char ziffern[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (;;) {
        std::uint64_t zahl = neue_zahl();
        std::string id = "o";
        for (int i = 0; i < 10; ++i) {
            id.push_back(ziffern[zahl % 36]);
            zahl /= 36;
        }
        if (std::find(vorhanden.begin(), vorhanden.end(), id) == vorhanden.end()) return id;
    }
}

// Control characters become spaces, each run of white space splits the text, and the pieces are
// joined by single spaces. Length counts code points. A space, "a", a tab, "b" and a space give
// the pieces a and b, a length of 1 + 1 + 1 = 3, and the name "a b".
std::optional<std::string> name_bereinigen(std::string_view text) {
    std::vector<std::string> stuecke;
    std::string stueck;
    std::size_t laenge = 0, stueck_laenge = 0;
    auto abschliessen = [&] {
        if (stueck.empty()) return;
        stuecke.push_back(std::move(stueck));
        laenge += stueck_laenge;
        stueck.clear();
        stueck_laenge = 0;
    };
    for (char32_t c : zeichen(gemeinsam::utf8_verlustbehaftet(text))) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
        if (ist_leerraum(c)) {
            abschliessen();
            continue;
        }
        utf8_anhaengen(stueck, c);
        ++stueck_laenge;
    }
    abschliessen();
    if (stuecke.empty()) return std::nullopt;
    // Each gap between pieces adds one space to the length that is checked against max_name.
    laenge += stuecke.size() - 1;
    if (laenge > max_name) return std::nullopt;
    std::string name;
    for (auto const& s : stuecke) {
        if (!name.empty()) name.push_back(' ');
        name += s;
    }
    return name;
}

// Copies the entries one by one, repairing or dropping each. The account entry always ends up
// first, and the result holds at most max_eintraege entries.
Bereinigt liste_bereinigen(Ordnerliste eingabe, std::uint64_t jetzt) {
    Ordnerliste aus;
    std::unordered_set<std::string> gesehen;
    for (Eintrag const& alt : eingabe.ordner) {
        Eintrag e = alt;
        // Any id other than the account id or a well-formed id is dropped. Of duplicate ids, only
        // the first is kept.
        if (e.id != konto_id && !ist_kennung(e.id)) continue;
        if (!gesehen.insert(e.id).second) continue;
        // The account entry never has a path. A name that cleans to nothing is removed rather than
        // replaced.
        if (e.id == konto_id) {
            e.art = art_konto;
            e.pfad.reset();
            if (e.name) e.name = name_bereinigen(*e.name);
        } else {
            // A local entry needs an absolute path. Its name falls back to the cleaned last path
            // component, then to a fixed default.
            if (!e.pfad || !ist_absolut(*e.pfad)) continue;
            e.art = art_lokal;
            std::optional<std::string> name;
            if (e.name) name = name_bereinigen(*e.name);
            if (!name)
                if (auto teil = letzter_teil(gemeinsam::utf8_verlustbehaftet(*e.pfad))) name = name_bereinigen(*teil);
            e.name = name ? *name : std::string("Lorvo-Ordner");
        }
        // Any defect, including a zusatz the reader discarded, empties zusatz instead of dropping
        // the entry.
        if (zusatz_pruefen(e.zusatz)) e.zusatz = json::object();
        aus.ordner.push_back(std::move(e));
    }
    auto konto = std::find_if(aus.ordner.begin(), aus.ordner.end(), [](Eintrag const& e) { return e.id == konto_id; });
    // A missing account entry is created at the front. An existing one is rotated there, keeping
    // the others' order, so the truncation below never removes it.
    if (konto == aus.ordner.end()) {
        Eintrag neu;
        neu.id = konto_id;
        neu.art = art_konto;
        neu.angelegt = jetzt;
        aus.ordner.insert(aus.ordner.begin(), std::move(neu));
    } else if (konto != aus.ordner.begin()) {
        std::rotate(aus.ordner.begin(), konto, konto + 1);
    }
    if (aus.ordner.size() > max_eintraege) aus.ordner.resize(max_eintraege);
    aus.v = 1;
    // aktiv must name a kept entry; otherwise it falls back to the account.
    bool bekannt = std::any_of(aus.ordner.begin(), aus.ordner.end(), [&](Eintrag const& e) { return e.id == eingabe.aktiv; });
    aus.aktiv = bekannt ? eingabe.aktiv : std::string(konto_id);

    // Compared against the input as given, so a repaired field, a dropped entry, a moved account
    // entry or another version all count as a change.
    bool geaendert = eingabe.v != 1 || aus.aktiv != eingabe.aktiv || aus.ordner != eingabe.ordner;
    return {std::move(aus), geaendert};
}

// The checks run in this order, so an oversized non-object reports kein_objekt.
std::optional<ZusatzMangel> zusatz_pruefen(json const& zusatz) {
    if (!zusatz.is_object()) return ZusatzMangel::kein_objekt;
    if (!gemeinsam::json_kompakt_laenge(zusatz, max_zusatz)) return ZusatzMangel::zu_gross;
    if (gemeinsam::json_tiefe(zusatz, max_zusatz_tiefe) > max_zusatz_tiefe) return ZusatzMangel::zu_tief;
    return std::nullopt;
}

json eintrag_json(Eintrag const& e) {
    json j = json::object();
    j["id"] = e.id;
    j["art"] = e.art;
    if (e.name) j["name"] = *e.name;
    if (e.pfad) j["pfad"] = *e.pfad;
    j["angelegt"] = e.angelegt;
    if (e.zusatz.is_object() && !e.zusatz.empty()) j["zusatz"] = gemeinsam::json_sortiert(e.zusatz);
    return j;
}

json liste_json(Ordnerliste const& l) {
    json j = json::object();
    j["v"] = l.v;
    j["aktiv"] = l.aktiv;
    json ordner = json::array();
    for (auto const& e : l.ordner) ordner.push_back(eintrag_json(e));
    j["ordner"] = std::move(ordner);
    return j;
}

namespace {

// Only unsigned integers pass; negative numbers and floats are rejected.
bool ist_u64(json const& w) { return w.is_number_unsigned(); }

// Only id is required. A missing art stays empty, and a null name or pfad counts as absent;
// liste_bereinigen does the repair.
Ergebnis<Eintrag> eintrag_lesen(json const& j) {
    if (!j.is_object()) return fehlschlag("Eintrag ist kein Objekt");
    Eintrag e;
    auto id = j.find("id");
    if (id == j.end()) return fehlschlag("Eintrag ohne id");
    if (!id->is_string()) return fehlschlag("id ist kein Text");
    e.id = id->get<std::string>();
    if (auto w = j.find("art"); w != j.end()) {
        if (!w->is_string()) return fehlschlag("art ist kein Text");
        e.art = w->get<std::string>();
    }
    for (auto [schluessel, ziel] : {std::pair{"name", &e.name}, std::pair{"pfad", &e.pfad}}) {
        auto w = j.find(schluessel);
        if (w == j.end() || w->is_null()) continue;
        if (!w->is_string()) return fehlschlag(std::string(schluessel) + " ist kein Text");
        *ziel = w->get<std::string>();
    }
    if (auto w = j.find("angelegt"); w != j.end()) {
        if (!ist_u64(*w)) return fehlschlag("angelegt ist keine Zahl ≥ 0");
        e.angelegt = w->get<std::uint64_t>();
    }
    if (auto w = j.find("zusatz"); w != j.end()) {
        // Given up by the reader (nested too deep): the entry stays, the
        // normalisation empties its `zusatz`.
        if (w->is_discarded()) {
            e.zusatz = json(json::value_t::discarded);
        } else {
            if (!w->is_object()) return fehlschlag("zusatz ist kein Objekt");
            e.zusatz = gemeinsam::json_sortiert(*w);
        }
    }
    return e;
}

}  // namespace

Ergebnis<Ordnerliste> liste_parsen(std::string_view text) {
    // Keys of the two records may not come twice; inside `zusatz` the last wins.
    auto regel = [](std::span<gemeinsam::Stufe const> pfad, std::string_view k) {
        if (pfad.empty()) return gemeinsam::ist_eines(k, {"v", "aktiv", "ordner"});
        if (pfad.size() == 2 && !pfad[0].ist_index && pfad[0].schluessel == "ordner" && pfad[1].ist_index)
            return gemeinsam::ist_eines(k, {"id", "art", "name", "pfad", "angelegt", "zusatz"});
        return false;
    };
    // A `zusatz` nested too deep costs only itself, not the list.
    auto kappen = [](std::span<gemeinsam::Stufe const> pfad) -> std::optional<std::size_t> {
        // Matches any path inside an entry's zusatz and returns 3, the length of the prefix
        // ordner, index, zusatz.
        if (pfad.size() >= 3 && !pfad[0].ist_index && pfad[0].schluessel == "ordner" && pfad[1].ist_index &&
            !pfad[2].ist_index && pfad[2].schluessel == "zusatz")
            return 3;
        return std::nullopt;
    };
    auto gelesen = gemeinsam::json_lesen(text, regel, gemeinsam::json_max_tiefe, kappen);
    if (!gelesen) return fehlschlag(gelesen.fehler());
    json const& j = *gelesen;
    if (!j.is_object()) return fehlschlag("kein Objekt");
    Ordnerliste l;
    if (auto w = j.find("v"); w != j.end()) {
        // v must fit in 32 bits: 4294967295 passes and 4294967296 fails.
        if (!ist_u64(*w) || w->get<std::uint64_t>() > 0xFFFFFFFFu) return fehlschlag("v ist keine Version");
        l.v = static_cast<std::uint32_t>(w->get<std::uint64_t>());
    }
    if (auto w = j.find("aktiv"); w != j.end()) {
        if (!w->is_string()) return fehlschlag("aktiv ist kein Text");
        l.aktiv = w->get<std::string>();
    }
    if (auto w = j.find("ordner"); w != j.end()) {
        if (!w->is_array()) return fehlschlag("ordner ist keine Liste");
        for (auto const& e : *w) {
            auto eintrag = eintrag_lesen(e);
            // Unlike a too-deep zusatz, one malformed entry fails the whole list.
            if (!eintrag) return fehlschlag(eintrag.fehler());
            l.ordner.push_back(std::move(*eintrag));
        }
    }
    return l;
}

}  // namespace ablage
