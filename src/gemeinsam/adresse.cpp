#include "gemeinsam/adresse.h"

#include <glib.h>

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

// Characters a web host can never hold; GUri decodes "%2F" into the host, and
// written out again it would name another host than the one that was checked.
bool host_zeichen_erlaubt(std::string_view host) {
    for (unsigned char c : host) {
        if (c <= 0x20 || c == 0x7F) return false;
        switch (c) {
            case '/': case '\\': case '?': case '#': case '@': case '%':
            case '<': case '>': case '^': case '|': case '[': case ']':
                return false;
            default:
                break;
        }
    }
    return true;
}

}  // namespace

Ergebnis<Adresse> adresse_lesen(std::string_view text) {
    std::string eingabe(text);
    if (eingabe.find('\0') != std::string::npos) return fehlschlag("Adresse enthält ein Nullzeichen");
    GError* fehler = nullptr;
    auto const flags = GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);
    Uri uri(g_uri_parse(eingabe.c_str(), flags, &fehler));
    if (!uri) {
        std::string t = fehler && fehler->message ? fehler->message : "Keine gültige Adresse";
        if (fehler) g_error_free(fehler);
        return fehlschlag(t);
    }
    Adresse a;
    a.schema = g_uri_get_scheme(uri.get());
    if (char const* h = g_uri_get_host(uri.get())) a.host = h;
    if (ist_web(a.schema) && a.host) {
        // An IPv6 literal comes without its brackets.
        bool ipv6 = a.host->find(':') != std::string::npos;
        bool gut = ipv6 ? a.host->find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos
                        : host_zeichen_erlaubt(*a.host);
        if (!gut) return fehlschlag("Ungültiger Host in der Adresse");
        a.host = gtext(g_ascii_strdown(a.host->c_str(), -1));
        Uri neu(g_uri_build(flags, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()), a.host->c_str(),
                            g_uri_get_port(uri.get()), g_uri_get_path(uri.get()), g_uri_get_query(uri.get()),
                            g_uri_get_fragment(uri.get())));
        uri = std::move(neu);
    }
    a.text = gtext(g_uri_to_string(uri.get()));
    return a;
}

}  // namespace gemeinsam
