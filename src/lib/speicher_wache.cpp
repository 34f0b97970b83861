/*
 * Detects at start whether the web view's stores vanished since the previous start.
 * speicher_messen counts IndexedDB databases and looks for localStorage under the local data
 * folder, always in the web view's own layout and then either in a Default profile or by a general
 * depth-limited walk. speicher_wache_pruefen compares that measurement with the snapshot file
 * written by the previous start, logs and reports a loss, then always overwrites the snapshot, so
 * each start compares with the last one. The report is stored as SpeicherWache state and returned
 * by the speicher_wache command.
 */
#include "lib/speicher_wache.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <system_error>
#include <vector>

#include "gemeinsam/json.h"
#include "gemeinsam/text.h"
#include "schale/ursprung.h"
#include "system/datei.h"
#include "system/pfade.h"

namespace lib {

using aufruf::Aufruf;
using aufruf::Rueckgabe;
using aufruf::json;

namespace fs = std::filesystem;

namespace {

// Depth 0 is the local folder itself, so levels 0 through 8 are listed.
constexpr unsigned max_tiefe = 8;

std::string als_text(fs::path const& p) { return gemeinsam::utf8_verlustbehaftet(p.native()); }

std::string jetzt_s() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // Seconds since the epoch as text; a clock set before the epoch gives "0".
    return std::to_string(s.count() > 0 ? s.count() : 0);
}

// The web view's folder name for the app's own origin.
std::string eigener_ursprung() { return std::string(schale::asset_schema) + "_localhost_0"; }

bool ist_ordner(fs::path const& p) {
    std::error_code ec;
    // The error_code overloads make any failure read as false instead of throwing.
    return fs::is_directory(p, ec);
}

bool ist_datei(fs::path const& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Entries of a folder; an unlistable one has none.
std::vector<fs::directory_entry> eintraege(fs::path const& ordner) {
    std::vector<fs::directory_entry> liste;
    std::error_code ec;
    fs::directory_iterator it(ordner, ec), ende;
    // Listing stops at the first error and keeps the entries read so far.
    for (; !ec && it != ende; it.increment(ec)) liste.push_back(*it);
    return liste;
}

// Counts the direct entries that contain the named file, e.g. IndexedDB/a/IndexedDB.sqlite3 and
// IndexedDB/b/IndexedDB.sqlite3 give 2.
std::uint32_t anzahl_mit_datei(fs::path const& ordner, char const* datei) {
    std::uint32_t n = 0;
    for (auto const& z : eintraege(ordner))
        if (ist_datei(z.path() / datei)) ++n;
    return n;
}

std::string datei_lesen(fs::path const& p) {
    std::ifstream f(p, std::ios::binary);
    // A file that cannot be opened reads as empty text.
    if (!f) return {};
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Text counts as valid UTF-8 when its lossy conversion leaves it unchanged.
bool ist_utf8(std::string const& t) { return gemeinsam::utf8_verlustbehaftet(t) == t; }

// The profile layout: Default/<X>/<Y>/origin names the origin of Y's stores.
void profil_durchsuchen(fs::path const& profil, SpeicherStand& stand) {
    for (auto const& x : eintraege(profil)) {
        for (auto const& y : eintraege(x.path())) {
            std::string herkunft = datei_lesen(y.path() / "origin");
            // An origin that is not valid UTF-8 is cleared, so the next check skips it like a
            // missing one.
            if (!ist_utf8(herkunft)) herkunft.clear();
            // Only origin files of at least five bytes that contain the asset scheme count; the
            // stores of every other origin are ignored.
            if (herkunft.size() < 5 || herkunft.find(schale::asset_schema) == std::string::npos) continue;
            stand.idb += anzahl_mit_datei(y.path() / "IndexedDB", "IndexedDB.sqlite3");
            // The flag is only ever set, never reset, so one store found anywhere is enough.
            if (ist_datei(y.path() / "LocalStorage" / "localstorage.sqlite3")) stand.local_storage = true;
        }
    }
}

// The web view this build uses keeps one folder per origin, all lower case.
void webview_durchsuchen(fs::path const& basis, SpeicherStand& stand) {
    std::string const ursprung = eigener_ursprung();
    stand.idb += anzahl_mit_datei(basis / "databases" / "indexeddb" / "v1" / ursprung, "IndexedDB.sqlite3");
    if (ist_datei(basis / "localstorage" / (ursprung + ".localstorage"))) stand.local_storage = true;
}

std::string log_zeile(SpeicherStand const& vorher, SpeicherStand const& jetzt) {
    auto b = [](bool w) { return w ? "true" : "false"; };
    return jetzt.zeit + " VERLUST: beim Start " + vorher.zeit + " lagen " + std::to_string(vorher.idb) +
           " IndexedDB-Datenbanken (localStorage: " + b(vorher.local_storage) + ") in " + jetzt.ordner +
           ", jetzt " + std::to_string(jetzt.idb) + " (localStorage: " + b(jetzt.local_storage) + ")\n";
}

json stand_objekt(SpeicherStand const& s) {
    return json{{"idb", s.idb}, {"local_storage", s.local_storage}, {"zeit", s.zeit}, {"ordner", s.ordner}};
}

}  // namespace

std::string stand_json(SpeicherStand const& stand) {
    // The replace handler puts substitutes in place of invalid UTF-8, for instance in the folder
    // text, instead of letting the dump throw.
    return stand_objekt(stand).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<SpeicherStand> stand_lesen(std::string_view text) {
    // As the snapshot has always been read: one byte order mark is skipped,
    // keys given twice are refused at any level, other members may nest deeply.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto const immer_ablehnen = [](std::span<gemeinsam::Stufe const>, std::string_view) { return true; };
    auto wert = gemeinsam::json_lesen(text, immer_ablehnen, std::numeric_limits<std::size_t>::max());
    if (!wert) return std::nullopt;
    gemeinsam::json const* felder[4] = {};
    if (wert->is_object()) {
        static char const* const namen[] = {"idb", "local_storage", "zeit", "ordner"};
        for (int i = 0; i < 4; ++i) {
            auto it = wert->find(namen[i]);
            if (it != wert->end()) felder[i] = &*it;
        }
    } else if (wert->is_array() && wert->size() <= 4) {
        // An array of fewer than four values leaves the missing fields null, which the checks
        // below refuse; more than four is refused above.
        for (std::size_t i = 0; i < wert->size(); ++i) felder[i] = &(*wert)[i];
    } else {
        return std::nullopt;
    }
    auto const [idb, lokal, zeit, ordner] = felder;
    // idb must be a non-negative integer that fits 32 bits, e.g. [3, true, "5", "/x"] gives idb 3,
    // while -1 or a fraction is refused.
    if (!idb || !idb->is_number_unsigned() || idb->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
    if (!lokal || !lokal->is_boolean() || !zeit || !zeit->is_string() || !ordner || !ordner->is_string())
        return std::nullopt;
    return SpeicherStand{static_cast<std::uint32_t>(idb->get<std::uint64_t>()), lokal->get<bool>(),
                         zeit->get<std::string>(), ordner->get<std::string>()};
}

bool ist_verlust(std::optional<SpeicherStand> const& vorher, SpeicherStand const& jetzt) {
    // A loss needs a previous snapshot with databases, none now, and the same folder; for a
    // previous 3 and now 0 it is true, for now 1 it is false, and localStorage is not considered.
    return vorher && vorher->idb > 0 && jetzt.idb == 0 && vorher->ordner == jetzt.ordner;
}

namespace {

// On open handles: every step goes into a folder directly, never through a link.
void durchsuchen(sys::Handle const& ordner, unsigned tiefe, SpeicherStand& stand) {
    if (tiefe > max_tiefe) return;
    auto liste = sys::auflisten(ordner);
    if (!liste) return;
    for (auto const& e : *liste) {
        auto art = e.art;
        // When the listing gives no entry type, metadata is asked for; an entry whose type cannot
        // be found is skipped.
        if (!art) {
            auto m = sys::metadaten(ordner, e.name, false);
            if (!m) continue;
            art = m->art;
        }
        if (*art != sys::Art::ordner) continue;
        bool zaehlen = e.name == "IndexedDB";
        // A localStorage folder only sets the flag and is not entered.
        if (!zaehlen && (e.name == "Local Storage" || e.name == "LocalStorage")) {
            stand.local_storage = true;
            continue;
        }
        auto unter = sys::unterordner_oeffnen(ordner, e.name);
        if (!unter) continue;
        if (zaehlen) {
            auto innen = sys::auflisten(*unter);
            // Every direct entry of an IndexedDB folder counts as one database, whatever its kind,
            // with no descent below it.
            if (innen) stand.idb += static_cast<std::uint32_t>(innen->size());
        } else {
            durchsuchen(*unter, tiefe + 1, stand);
        }
    }
}

}  // namespace

void speicher_durchsuchen(fs::path const& ordner, unsigned tiefe, SpeicherStand& stand) {
    if (tiefe > max_tiefe) return;
    auto h = sys::ordner_oeffnen(ordner);
    // A folder that cannot be opened adds nothing.
    if (h) durchsuchen(*h, tiefe, stand);
}

SpeicherStand speicher_messen(fs::path const& lokal) {
    SpeicherStand stand;
    stand.ordner = als_text(lokal);
    // The web view layout is always searched; the profile and the general search add to the same
    // counts.
    webview_durchsuchen(lokal / webview_ordner, stand);
    if (ist_ordner(lokal / "Default"))
        profil_durchsuchen(lokal / "Default", stand);
    else
        speicher_durchsuchen(lokal, 0, stand);
    // The time is taken after the search, so it marks when the measurement ended.
    stand.zeit = jetzt_s();
    return stand;
}

std::optional<SpeicherBericht> speicher_wache_pruefen(schale::App& app) {
    auto lokal = app.app_ordner(schale::AppOrdner::lokal);
    // Without either folder nothing is measured against or written, and no report is made.
    if (!lokal) return std::nullopt;
    SpeicherStand jetzt = speicher_messen(*lokal);

    auto daten = app.app_ordner(schale::AppOrdner::daten);
    if (!daten) return std::nullopt;
    (void)sys::ordner_samt_eltern_erstellen(*daten);
    fs::path const schnappschuss = *daten / "speicher-wache.json";
    fs::path const protokoll = *daten / "speicher-wache.log";

    std::optional<SpeicherBericht> bericht;
    std::optional<SpeicherStand> vorher;
    // A missing or unreadable snapshot leaves vorher empty, so this start cannot report a loss.
    if (ist_datei(schnappschuss)) vorher = stand_lesen(datei_lesen(schnappschuss));
    if (ist_verlust(vorher, jetzt)) {
        std::string zeile = log_zeile(*vorher, jetzt);
        std::string meldung = "Lorvo-Desktop Speicherwache: " + zeile + "\n";
        std::fwrite(meldung.data(), 1, meldung.size(), stderr);
        std::fflush(stderr);
        (void)sys::anhaengen(protokoll, zeile);
        bericht = SpeicherBericht{*vorher, jetzt, als_text(protokoll)};
    }
    (void)sys::an_ort_schreiben(schnappschuss, stand_json(jetzt));
    return bericht;
}

Rueckgabe speicher_wache(schale::App& app, Aufruf const&) {
    auto wache = app.zustand<SpeicherWache>();
    // Null when the state was never stored or this start found no loss.
    if (!wache || !wache->bericht) return json(nullptr);
    auto const& b = *wache->bericht;
    return json{{"vorher", stand_objekt(b.vorher)}, {"jetzt", stand_objekt(b.jetzt)}, {"protokoll", b.protokoll}};
}

}  // namespace lib
