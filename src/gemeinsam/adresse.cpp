#include "gemeinsam/adresse.h"

#include <glib.h>

#include <cstring>
#include <memory>

#include "gemeinsam/gbesitz.h"

namespace gemeinsam {

namespace {

using Uri = GZeiger<GUri>;

std::string gtext(char* roh) { return text_von(GText(roh)); }

bool ist_web(std::string_view schema) { return schema == "http" || schema == "https"; }

// The page's parser reads more than GUri does: blanks around the address, a
// "%" that starts no escape, a web address without its two slashes or with a
// backslash for one. Written out the way GUri reads it, so both name the same
// scheme and host; a control character inside is refused, as GUri would let
// it through escaped.
Ergebnis<std::string> wie_die_seite(std::string_view text) {
    auto leer = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!text.empty() && leer(text.front())) text.remove_prefix(1);
    while (!text.empty() && leer(text.back())) text.remove_suffix(1);
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return fehlschlag("Adresse enthält ein Steuerzeichen");

    std::string eingabe(text);
    // A web address: its authority begins after any run of slashes, and up to
    // its query a backslash is a slash.
    auto doppelpunkt = eingabe.find(':');
    if (doppelpunkt != std::string::npos) {
        std::string schema = gtext(g_ascii_strdown(eingabe.data(), static_cast<gssize>(doppelpunkt)));
        if (ist_web(schema)) {
            auto rest = eingabe.find_first_not_of("/\\", doppelpunkt + 1);
            if (rest == std::string::npos) rest = eingabe.size();
            auto ende = eingabe.find_first_of("?#", rest);
            if (ende == std::string::npos) ende = eingabe.size();
            std::string neu = eingabe.substr(0, doppelpunkt + 1) + "//";
            for (auto i = rest; i < eingabe.size(); ++i)
                neu += (i < ende && eingabe[i] == '\\') ? '/' : eingabe[i];
            eingabe = std::move(neu);
        }
    }
    std::string aus;
    aus.reserve(eingabe.size());
    for (std::size_t i = 0; i < eingabe.size(); ++i) {
        bool escape = i + 2 < eingabe.size() && g_ascii_isxdigit(eingabe[i + 1]) && g_ascii_isxdigit(eingabe[i + 2]);
        if (eingabe[i] == '%' && !escape)
            aus += "%25";
        else
            aus += eingabe[i];
    }
    return aus;
}

constexpr GUriFlags flags = GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);

// Characters no host can hold: GUri decodes "%2F", "%3A" or "%25" into the host
// and writes it out raw, so the address would name another host than the one
// that was checked.
bool host_zeichen_erlaubt(std::string_view host) {
    for (unsigned char c : host) {
        if (c <= 0x20 || c == 0x7F) return false;
        switch (c) {
            case '/': case '\\': case '?': case '#': case '@': case '%': case ':':
            case '<': case '>': case '^': case '|': case '[': case ']':
                return false;
            default:
                break;
        }
    }
    return true;
}

// Whether the host stands in brackets in the text itself, as GUri splits it:
// only that makes it an IPv6 literal, never a colon that decoding brought in.
bool host_in_klammern(std::string_view text) {
    auto s = text.find(':');
    if (s == std::string_view::npos || text.substr(s + 1, 2) != "//") return false;
    auto autoritaet = text.substr(s + 3);
    autoritaet = autoritaet.substr(0, autoritaet.find_first_of("/?#"));
    if (auto at = autoritaet.find('@'); at != std::string_view::npos) autoritaet.remove_prefix(at + 1);
    return !autoritaet.empty() && autoritaet.front() == '[';
}

Ergebnis<Adresse> lesen(std::string const& eingabe) {
    GZeiger<GError> fehler;
    Uri uri(g_uri_parse(eingabe.c_str(), flags, aus(fehler)));
    if (!uri) return fehlschlag(fehler && fehler->message ? fehler->message : "Keine gültige Adresse");
    Adresse a;
    a.schema = g_uri_get_scheme(uri.get());
    if (char const* h = g_uri_get_host(uri.get())) a.host = h;
    if (a.host) {
        // An IPv6 literal comes without its brackets, and is written with them.
        bool ipv6 = host_in_klammern(eingabe) && a.host->find(':') != std::string::npos &&
                    a.host->find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos &&
                    g_hostname_is_ip_address(a.host->c_str());
        if (!ipv6 && !host_zeichen_erlaubt(*a.host)) return fehlschlag("Ungültiger Host in der Adresse");
    }
    if (ist_web(a.schema) && a.host) {
        a.host = gtext(g_ascii_strdown(a.host->c_str(), -1));
        Uri neu(g_uri_build(flags, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()), a.host->c_str(),
                            g_uri_get_port(uri.get()), g_uri_get_path(uri.get()), g_uri_get_query(uri.get()),
                            g_uri_get_fragment(uri.get())));
        uri = std::move(neu);
    }
    // Without a host a path that begins with "//" would be read as one: GUri
    // then builds no text at all.
    char const* pfad = g_uri_get_path(uri.get());
    if (!a.host && pfad && std::strncmp(pfad, "//", 2) == 0)
        return fehlschlag("Die Adresse lässt sich nicht schreiben");
    GText text(g_uri_to_string(uri.get()));
    if (!text || !*text) return fehlschlag("Die Adresse lässt sich nicht schreiben");
    a.text = text_von(text);
    return a;
}

}  // namespace

Ergebnis<Adresse> adresse_lesen(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fehlschlag("Adresse enthält ein Nullzeichen");
    auto eingabe = wie_die_seite(text);
    if (!eingabe) return eingabe.fehlschlag();
    auto a = lesen(*eingabe);
    if (!a) return a;
    // What goes out must be read as the scheme and host that were checked, and
    // as itself: a text the reader would write differently again is no answer.
    auto zurueck = wie_die_seite(a->text);
    auto wieder = zurueck ? lesen(*zurueck) : Ergebnis<Adresse>(zurueck.fehlschlag());
    if (!wieder || wieder->schema != a->schema || wieder->host != a->host || wieder->text != a->text)
        return fehlschlag("Die Adresse lässt sich nicht schreiben");
    return a;
}

}  // namespace gemeinsam
