#include "gemeinsam/adresse.h"

#include <glib.h>

#include <cstring>
#include <memory>

namespace gemeinsam {

namespace {

struct UriFrei {
    void operator()(GUri* u) const { g_uri_unref(u); }
};
using Uri = std::unique_ptr<GUri, UriFrei>;

std::string gtext(char* roh) {
    std::string t = roh ? roh : "";
    g_free(roh);
    return t;
}

bool ist_web(std::string const& schema) { return schema == "http" || schema == "https"; }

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
    GError* fehler = nullptr;
    Uri uri(g_uri_parse(eingabe.c_str(), flags, &fehler));
    if (!uri) {
        std::string t = fehler && fehler->message ? fehler->message : "Keine gültige Adresse";
        if (fehler) g_error_free(fehler);
        return fehlschlag(t);
    }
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
    char* text = g_uri_to_string(uri.get());
    if (!text || !*text) {
        g_free(text);
        return fehlschlag("Die Adresse lässt sich nicht schreiben");
    }
    a.text = gtext(text);
    return a;
}

}  // namespace

Ergebnis<Adresse> adresse_lesen(std::string_view text) {
    std::string eingabe(text);
    if (eingabe.find('\0') != std::string::npos) return fehlschlag("Adresse enthält ein Nullzeichen");
    auto a = lesen(eingabe);
    if (!a) return a;
    // What goes out must be read as the scheme and host that were checked.
    auto wieder = lesen(a->text);
    if (!wieder || wieder->schema != a->schema || wieder->host != a->host)
        return fehlschlag("Die Adresse lässt sich nicht schreiben");
    return a;
}

}  // namespace gemeinsam
