/*
 * Hands files and addresses from the page to the system. dateiname_aus_kopf cleans a file name
 * from a request header; datei_speichern writes a request body wherever the save dialog points,
 * and datei_oeffnen writes one into the cache folder and opens it there. extern_erlaubt limits
 * what goes to the system opener to web addresses with a host and mailto, used by extern_oeffnen
 * and by the navigation hooks.
 */
#include "lib/uebergabe.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <system_error>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "ordner/inhalt.h"
#include "system/ersetzen.h"
#include "system/pfade.h"

namespace lib {

using aufruf::ablehnen;
using aufruf::Argumente;
using aufruf::erwartet_roh;
using aufruf::json;

namespace {

// One code point of valid UTF-8 starting at i.
std::uint32_t zeichen(std::string const& t, std::size_t i, std::size_t& laenge) {
    auto b = static_cast<unsigned char>(t[i]);
    if (b < 0x80) return laenge = 1, b;
    // The lead byte gives the length: 0xF0 and up is 4, 0xE0 and up is 3, any other non-ASCII byte
    // is 2.
    laenge = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    // The mask keeps the lead byte's payload bits; for "é" (C3 A9) it keeps 0x03, and with 0x29
    // from the next byte the result is 0xE9.
    std::uint32_t c = b & (0x3F >> (laenge - 1));
    // Reading stops at the end of the text, so a cut-off sequence never reads past it.
    for (std::size_t k = 1; k < laenge && i + k < t.size(); ++k) c = (c << 6) | (t[i + k] & 0x3F);
    return c;
}

bool ist_leerraum(std::uint32_t c) {
    // These are the Unicode White_Space code points.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool wird_ersetzt(std::uint32_t c) {
    switch (c) {
        case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;
        default:
            // Besides the listed path characters, C0 controls, DEL and the C1 controls become
            // hyphens too.
            return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

std::string leerraum_trimmen(std::string const& t) {
    std::size_t anfang = 0, ende = t.size();
    while (anfang < ende) {
        std::size_t l;
        if (!ist_leerraum(zeichen(t, anfang, l))) break;
        anfang += l;
    }
    // From the back: find the last code point that is not white space.
    std::size_t letztes_ende = anfang;
    for (std::size_t i = anfang; i < ende;) {
        std::size_t l;
        // The walk goes forward and remembers the end of the last non-space code point; all-space
        // text gives an empty result.
        if (!ist_leerraum(zeichen(t, i, l))) letztes_ende = i + l;
        i += l;
    }
    return t.substr(anfang, letztes_ende - anfang);
}

json datei_antwort(bool abgebrochen, json datei) {
    return json{{"ok", true}, {"abgebrochen", abgebrochen}, {"datei", std::move(datei)}};
}

}  // namespace

std::string dateiname_aus_kopf(Aufruf const& aufruf) {
    // A missing header yields an empty name and so the fallback name.
    std::string roh = kopf_text(aufruf, "x-lorvo-name").value_or("");
    std::string name;
    for (std::size_t i = 0; i < roh.size();) {
        std::size_t l;
        std::uint32_t c = zeichen(roh, i, l);
        if (wird_ersetzt(c))
            name += '-';
        else
            name.append(roh, i, l);
        i += l;
    }
    name = leerraum_trimmen(name);
    // Leading dots are dropped, and all of them when the name has only dots, since
    // find_first_not_of then gives npos and min caps it at the size.
    name.erase(0, std::min(name.find_first_not_of('.'), name.size()));
    // Trimmed again because removing dots can expose spaces, e.g. "  ..a/b:c.txt " becomes
    // "a-b-c.txt" and ". x" becomes "x".
    name = leerraum_trimmen(name);
    // "." and ".." name the folder itself or its parent, never a file.
    return name.empty() || name == "." || name == ".." ? "lorvo-datei" : name;
}

bool extern_erlaubt(gemeinsam::Adresse const& adresse) {
    // A web address without a host would reach the browser as "https:///".
    if (adresse.schema == "http" || adresse.schema == "https") return adresse.host && !adresse.host->empty();
    // Every other scheme is refused.
    return adresse.schema == "mailto";
}

void datei_speichern(schale::App& app, Aufruf aufruf, aufruf::Fertig fertig) {
    std::string name = dateiname_aus_kopf(aufruf);
    // The name is read first; a call without a raw body is refused before any dialog opens.
    if (!aufruf.roh) return fertig(ablehnen(erwartet_roh));
    auto start = app.bekannter_ordner(schale::BekannterOrdner::downloads);
    // The body stays where it arrived, and counted, until the dialog's answer is written.
    auto bytes = std::make_shared<aufruf::Koerper const>(std::move(*aufruf.roh));
    // No thread waits while the dialog is open: the answer finishes the call.
    app.speichern_dialog(name, start, [&app, bytes, fertig](schale::Dialogantwort antwort) {
        aufruf::weiter_auf(app.arbeiter(), fertig, [bytes, antwort = std::move(antwort)]() -> Rueckgabe {
            if (antwort.fehler) return ablehnen(*antwort.fehler);
            // No chosen path means the dialog was cancelled, reported as ok with abgebrochen true.
            if (!antwort.pfad) return datei_antwort(true, nullptr);
            // Only a file on this device is written; a relative path would land in the working folder.
            auto wahl = schale::dialog_wahl(schale::Dialogart::speichern, antwort.pfad);
            if (wahl.fehler) return ablehnen(*wahl.fehler);
            if (auto s = sys::koerper_ersetzen(*antwort.pfad, ordner::als_inhalt(*bytes), true); !s) return ablehnen(s.fehler());
            std::string text = antwort.pfad->string();
            // The file is written, but a path that is not valid UTF-8 is reported as null instead
            // of as text.
            if (gemeinsam::utf8_verlustbehaftet(text) != text) return datei_antwort(false, nullptr);
            return datei_antwort(false, text);
        });
    });
}

Rueckgabe datei_oeffnen(schale::App& app, Aufruf const& aufruf) {
    std::string name = dateiname_aus_kopf(aufruf);
    if (!aufruf.roh) return ablehnen(erwartet_roh);
    auto cache = app.app_ordner(schale::AppOrdner::cache);
    if (!cache) return ablehnen("Der Cache-Ordner der App lässt sich nicht bestimmen");
    auto ordner = *cache / oeffnen_ordner;
    if (auto s = sys::ordner_samt_eltern_erstellen(ordner); !s) return ablehnen(s.fehler());
    // The cleaned name goes straight below the cache subfolder, so a file of the same name there
    // is overwritten.
    auto datei = ordner / name;
    if (auto s = sys::koerper_ersetzen(datei, ordner::als_inhalt(*aufruf.roh), false); !s) return ablehnen(s.fehler());
    // Whether the system opener starts decides the answer; the file stays in the cache either way.
    if (auto s = app.oeffnen(datei.string()); !s) return ablehnen(s.fehler());
    return datei_antwort(false, name);
}

Rueckgabe extern_oeffnen(schale::App& app, Aufruf const& aufruf) {
    auto url = Argumente(aufruf).text("url");
    if (!url) return ablehnen(url.fehler());
    auto adresse = gemeinsam::adresse_lesen(*url);
    if (!adresse) return ablehnen(adresse.fehler());
    if (!extern_erlaubt(*adresse)) return ablehnen("Diese Adresse öffnet Lorvo nicht");
    if (auto s = app.oeffnen(adresse->text); !s) return ablehnen(s.fehler());
    // Success answers null.
    return json(nullptr);
}

}  // namespace lib
