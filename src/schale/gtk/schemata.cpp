// The two schemes: the app's pages from the asset map, and the page's commands
// behind the grant.
#include <cstring>
#include <memory>
#include <string>

#include "aufruf/aufruf.h"
#include "schale/gewaehrt.h"
#include "schale/gtk/app.h"

namespace schale::gtk {

namespace {
// Turns the byte cap into whole MiB by shifting off 20 bits, rounding down: a cap of 4 << 20 reads
// as "4 MiB".
std::string roh_zu_gross(std::size_t hoechstens) {
    return "Upload abgelehnt: mehr als " + std::to_string(hoechstens >> 20) +
           " MiB in einer Anfrage, größere Dateien kommen in Stücken";
}

// Every answer of the two schemes: the bytes, the status, the type and the
// headers `kopf_fuellen` adds. The header set replaces what set_content_type
// gave, so the type is set in it as well: the page reads it there.
template <class Fuellen>
void beantworten(WebKitURISchemeRequest* anfrage, int status, std::string const& art, GZeiger<GBytes> bytes,
                 Fuellen&& kopf_fuellen) {
    // The stream holds the bytes of its own.
    GZeiger<GInputStream> strom(g_memory_input_stream_new_from_bytes(bytes.get()));
    // The stream gets its exact length, taken from the bytes themselves, so the response carries
    // the body's size.
    auto laenge = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    GZeiger<WebKitURISchemeResponse> antwort(webkit_uri_scheme_response_new(strom.get(), laenge));
    webkit_uri_scheme_response_set_status(antwort.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(antwort.get(), art.c_str());
    // The answer takes the header set.
    SoupMessageHeaders* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(kopf, "Content-Type", art.c_str());
    // The caller's headers are appended after Content-Type, into the same set, so a duplicate name
    // adds a second value rather than replacing the first.
    kopf_fuellen(kopf);
    webkit_uri_scheme_response_set_http_headers(antwort.get(), kopf);
    webkit_uri_scheme_request_finish_with_response(anfrage, antwort.get());
}
}  // namespace

// Copies the text into new GBytes and answers through `bytes_senden`, so plain and rejected
// answers carry the same CORS and no-store headers as byte answers.
void antwort_senden(WebKitURISchemeRequest* anfrage, int status, std::string const& art, std::string daten) {
    bytes_senden(anfrage, status, art, GZeiger<GBytes>(g_bytes_new(daten.data(), daten.size())));
}

// Bytes in shared memory are answered from their mapping; the answer holds them until it is sent.
void antwort_senden(WebKitURISchemeRequest* anfrage, std::shared_ptr<aufruf::Speicherdatei const> datei) {
    // The span is read before `datei` is moved out; the heap-held shared_ptr keeps the mapping
    // alive until GBytes calls the free function, which deletes exactly that holder.
    auto inhalt = datei->bytes();
    auto* halter = new std::shared_ptr<aufruf::Speicherdatei const>(std::move(datei));
    bytes_senden(anfrage, 200, "application/octet-stream",
                 GZeiger<GBytes>(g_bytes_new_with_free_func(
                     inhalt.data(), inhalt.size(),
                     [](gpointer h) { delete static_cast<std::shared_ptr<aufruf::Speicherdatei const>*>(h); },
                     halter)));
}

// Every answer of the command scheme: only the app's origin may read it, only POST and the
// bridge's own headers are allowed, and nothing is cached. With `teile` set, the count of pieces
// also goes out and is exposed, because cross-origin script sees only safelisted headers
// otherwise.
void bytes_senden(WebKitURISchemeRequest* anfrage, int status, std::string const& art, GZeiger<GBytes> bytes,
                  char const* teile) {
    beantworten(anfrage, status, art, std::move(bytes), [teile](SoupMessageHeaders* kopf) {
        soup_message_headers_append(kopf, "Access-Control-Allow-Origin", asset_ursprung);
        soup_message_headers_append(kopf, "Access-Control-Allow-Methods", "POST");
        soup_message_headers_append(
            kopf, "Access-Control-Allow-Headers",
            "content-type, x-lorvo-bruecke, x-lorvo-name, x-lorvo-pfad, x-lorvo-epoche, x-lorvo-stueck, x-lorvo-teil");
        soup_message_headers_append(kopf, "Cache-Control", "no-store");
        if (teile) {
            soup_message_headers_append(kopf, "x-lorvo-teile", teile);
            soup_message_headers_append(kopf, "Access-Control-Expose-Headers", "x-lorvo-teile");
        }
    });
}

// A rejection is a plain UTF-8 text body with the given status, sent with the command scheme's
// headers.
void ablehnen(WebKitURISchemeRequest* anfrage, int status, std::string const& text) {
    antwort_senden(anfrage, status, "text/plain; charset=utf-8", text);
}

// Serves a page only for host "localhost" and a path the app's page lookup knows; the path is
// parsed encoded and then unescaped, so "%20" reaches the lookup as a space.
void GtkApp::anfrage_asset(WebKitURISchemeRequest* anfrage) {
    GZeiger<GUri> uri(
        g_uri_parse(webkit_uri_scheme_request_get_uri(anfrage), G_URI_FLAGS_ENCODED_PATH, nullptr));
    // A URI that does not parse leaves host and path empty, which ends in the not-found error
    // below.
    std::string host = uri && g_uri_get_host(uri.get()) ? g_uri_get_host(uri.get()) : "";
    std::string pfad;
    if (uri) pfad = text_von(GText(g_uri_unescape_string(g_uri_get_path(uri.get()), nullptr)));
    std::optional<Seite> seite;
    if (host == "localhost" && aufbau_.seite) seite = aufbau_.seite(pfad);
    // A missing page finishes with a GIO error instead of an HTTP answer, so no status or headers
    // go out.
    if (!seite) {
        GZeiger<GError> fehler(
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Keine Seite: %s", pfad.c_str()));
        webkit_uri_scheme_request_finish_error(anfrage, fehler.get());
        return;
    }
    GZeiger<GBytes> bytes(g_bytes_new(seite->bytes.data(), seite->bytes.size()));
    // The page's Content-Security-Policy is added only when it has one.
    beantworten(anfrage, 200, seite->mime, std::move(bytes),
                [&seite](SoupMessageHeaders* kopf) {
                    if (seite->csp) soup_message_headers_append(kopf, "Content-Security-Policy", seite->csp->c_str());
                });
}

// Checks run in a fixed order, each before any body is read: preflight, grant (403), command name
// (404), bridge mark (400). Then the headers are copied and the body goes to chunks, pieces or a
// bounded whole read.
void GtkApp::anfrage_ipc(WebKitURISchemeRequest* anfrage) {
    char const* methode = webkit_uri_scheme_request_get_http_method(anfrage);
    SoupMessageHeaders* kopf = webkit_uri_scheme_request_get_http_headers(anfrage);
    auto kopfwert = [kopf](char const* name) -> std::string {
        char const* w = kopf ? soup_message_headers_get_one(kopf, name) : nullptr;
        return w ? w : "";
    };
    // A preflight is answered before the grant, because it carries no body and needs the CORS
    // headers to let the POST through.
    if (methode && std::strcmp(methode, "OPTIONS") == 0) {
        antwort_senden(anfrage, 204, "text/plain", "");
        return;
    }
    // The grant: only the main view, showing one of the app's own pages, with
    // exactly the app's origin — checked before anything of the body is read.
    WebKitWebView* von = webkit_uri_scheme_request_get_web_view(anfrage);
    char const* seite = von ? webkit_web_view_get_uri(von) : nullptr;
    if (!eigene_seite_gewaehrt(von, sicht_, seite) || kopfwert("Origin") != asset_ursprung ||
        !methode || std::strcmp(methode, "POST") != 0) {
        ablehnen(anfrage, 403, "Aufruf nicht erlaubt");
        return;
    }
    GZeiger<GUri> uri(
        g_uri_parse(webkit_uri_scheme_request_get_uri(anfrage), G_URI_FLAGS_ENCODED_PATH, nullptr));
    std::string host = uri && g_uri_get_host(uri.get()) ? g_uri_get_host(uri.get()) : "";
    std::string name;
    if (uri) {
        char const* p = g_uri_get_path(uri.get());
        // The command name is the path without its one leading slash: "/speichern" gives
        // "speichern".
        name = text_von(GText(g_uri_unescape_string(p && *p == '/' ? p + 1 : p, nullptr)));
    }
    if (host != "localhost" || !aufbau_.erlaubt || !aufbau_.erlaubt(name)) {
        ablehnen(anfrage, 404, "Befehl " + name + " nicht gefunden");
        return;
    }
    if (kopfwert("x-lorvo-bruecke") != "1") {
        ablehnen(anfrage, 400, "Aufruf ohne Kennzeichen der Brücke");
        return;
    }

    Aufruf aufruf;
    aufruf.name = name;
    aufruf.antwort_hoechstens = teile_hoechstens;
    // Header names are lowered so later lookups such as "content-type" match any spelling; for a
    // repeated name the last value wins.
    if (kopf) {
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, kopf);
        char const *n, *w;
        while (soup_message_headers_iter_next(&it, &n, &w)) {
            std::string klein(n);
            for (auto& c : klein) c = static_cast<char>(g_ascii_tolower(c));
            aufruf.kopf[klein] = w;
        }
    }

    // A large body arrives in chunks, each through the checks above.
    if (aufruf.kopf.count("x-lorvo-stueck")) return stueck_annehmen(anfrage, std::move(aufruf));
    // A later piece of a large byte answer, through the same checks.
    if (auto t = aufruf.kopf.find("x-lorvo-teil"); t != aufruf.kopf.end()) return teil_senden(anfrage, t->second);

    // Every body is bounded while it is read: JSON at its cap, raw bytes at one
    // chunk (larger ones come in chunks); its place counts like an upload's.
    bool json = aufruf.kopf["content-type"].rfind("application/json", 0) == 0;
    // The whole cap is reserved up front, counted like an upload, even if the body turns out
    // shorter.
    std::size_t hoechstens = json ? aufruf::max_json_bytes : static_cast<std::size_t>(stuecke_.grenzen().stueck);
    auto platz = stuecke_.ganz_beginnen(hoechstens);
    if (!platz) return ablehnen(anfrage, 400, platz.fehler());
    // A request with no body stream goes on as an empty body of length 0.
    GZeiger<GInputStream> koerper(webkit_uri_scheme_request_get_http_body(anfrage));
    // Holds a reference to the request so it outlives the asynchronous reads below.
    auto halter = festhalten(anfrage);
    if (!koerper) {
        koerper_gelesen(anfrage_weg(std::move(halter)), std::move(aufruf),
                        Stuecklager::ganz_fertig(std::move(*platz), 0).abgeben());
        return;
    }
    // Straight into the body's place; one byte past it tells a body that is too long.
    struct Lesen {
        GtkApp* app;
        GZeiger<WebKitURISchemeRequest> anfrage;
        Aufruf aufruf;
        GZeiger<GInputStream> quelle;
        Stuecklager::Platz platz;
        bool json;
        std::size_t gelesen = 0;
        // One spare byte, read once the place is full, to tell whether the body goes on.
        char probe[1];
        // Asks for what is left of the place; once it is full, for one byte into `probe`. With a
        // place of 4 MiB and 4 MiB read, a further byte means too long, end of stream means done.
        static void weiter(Lesen* l) {
            bool voll = l->gelesen == l->platz.laenge;
            void* ziel = voll ? static_cast<void*>(l->probe) : l->platz.ziel + l->gelesen;
            gsize laenge = voll ? 1 : l->platz.laenge - l->gelesen;
            g_input_stream_read_async(l->quelle.get(), ziel, laenge, G_PRIORITY_DEFAULT, nullptr, angekommen, l);
        }
        // `Lesen` owns itself between reads; every final branch hands it to a unique_ptr, which
        // frees it, its request reference and its place at the end of that branch.
        static void angekommen(GObject* quelle, GAsyncResult* res, gpointer p) {
            auto* l = static_cast<Lesen*>(p);
            GZeiger<GError> fehler;
            gssize n = g_input_stream_read_finish(G_INPUT_STREAM(quelle), res, aus(fehler));
            if (n < 0) {
                std::unique_ptr<Lesen> ende(l);
                ablehnen(l->anfrage.get(), 400,
                         std::string("Anfrage nicht lesbar: ") + (fehler ? fehler->message : ""));
                return;
            }
            // A byte arriving while the place was already full landed in `probe`: the body is over
            // its cap.
            if (n > 0 && l->gelesen == l->platz.laenge) {
                std::unique_ptr<Lesen> ende(l);
                ablehnen(l->anfrage.get(), 400,
                         l->json ? aufruf::json_zu_gross(l->aufruf.name) : roh_zu_gross(l->platz.laenge));
                return;
            }
            // A short read just continues at the new offset.
            if (n > 0) {
                l->gelesen += static_cast<std::size_t>(n);
                return weiter(l);
            }
            // End of stream: the body is exactly the bytes read so far.
            std::unique_ptr<Lesen> ende(l);
            l->app->koerper_gelesen(l->app->anfrage_weg(std::move(l->anfrage)), std::move(l->aufruf),
                                    Stuecklager::ganz_fertig(std::move(l->platz), l->gelesen).abgeben());
        }
    };
    auto* l = new Lesen{this, std::move(halter), std::move(aufruf), std::move(koerper),
                        std::move(*platz), json, 0, {}};
    Lesen::weiter(l);
}

// Moved into a shared_ptr so every copy of the returned callback shares one request; the answer
// may come on any thread, and WebKit is only touched later on the main loop.
Antwortweg GtkApp::anfrage_weg(GZeiger<WebKitURISchemeRequest> anfrage) {
    std::shared_ptr<WebKitURISchemeRequest> geteilt = std::move(anfrage);
    return [this, geteilt](Rueckgabe r, int status) {
        // Mutable so that a byte answer can be moved out of `r` into `teile_senden`.
        auto fertig = [this, geteilt, r = std::move(r), status]() mutable {
            if (auto* j = std::get_if<nlohmann::ordered_json>(&r))
                antwort_senden(geteilt.get(), 200, "application/json", json_text(*j));
            else if (auto* b = std::get_if<Bytes>(&r))
                teile_senden(geteilt.get(), std::move(*b));
            else
                ablehnen(geteilt.get(), status, std::get<Ablehnung>(r).text);
        };
        im_hauptthread(std::move(fertig));
    };
}

void GtkApp::koerper_gelesen(Antwortweg weg, Aufruf aufruf, aufruf::Koerper koerper) {
    // A missing type reads as empty here, so such a body goes over as raw bytes.
    auto art = aufruf.kopf["content-type"];
    // JSON goes over unread: the command's own thread parses it.
    if (art.rfind("application/json", 0) == 0) {
        aufruf.json_text = std::move(koerper);
    } else {
        aufruf.roh = std::move(koerper);
    }
    std::string name = aufruf.name;
    // A command's own rejection goes out with 400; a name the commands do not take gets 404.
    auto antworten = [weg](Rueckgabe r) { weg(std::move(r), 400); };
    if (!aufbau_.befehle(*this, std::move(aufruf), antworten))
        weg(Ablehnung{"Befehl " + name + " nicht gefunden"}, 404);
}

// Without a local folder all website data stays in memory, even when a cache folder exists; a
// cache folder alone only adds the upload spill folder.
void GtkApp::einrichten_netz() {
    std::optional<Pfad> lokal = app_ordner(AppOrdner::lokal);
    std::optional<Pfad> cache = app_ordner(AppOrdner::cache);
    std::string daten = lokal ? (*lokal / std::string(webview_ordner)).string() : std::string();
    std::string zwischen = cache ? (*cache / std::string(webview_ordner)).string() : std::string();
    GZeiger<WebKitWebsiteDataManager> verwalter(
        lokal ? webkit_website_data_manager_new("base-data-directory", daten.c_str(), "base-cache-directory",
                                                zwischen.empty() ? nullptr : zwischen.c_str(), nullptr)
              : webkit_website_data_manager_new_ephemeral());
    kontext_ = webkit_web_context_new_with_website_data_manager(verwalter.get());
    // Large uploads wait on the disk, in a folder of this host's own.
    if (cache) stuecke_.auslagern_nach(*cache / "uploads");

    WebKitSecurityManager* sicherheit = webkit_web_context_get_security_manager(kontext_);
    // Both schemes count as secure and CORS-enabled, which lets pages on the asset scheme POST to
    // the command scheme.
    for (char const* schema : {asset_schema, ipc_schema}) {
        webkit_security_manager_register_uri_scheme_as_secure(sicherheit, schema);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sicherheit, schema);
    }
    webkit_web_context_register_uri_scheme(
        kontext_, asset_schema,
        [](WebKitURISchemeRequest* r, gpointer p) { static_cast<GtkApp*>(p)->anfrage_asset(r); }, this, nullptr);
    webkit_web_context_register_uri_scheme(
        kontext_, ipc_schema,
        [](WebKitURISchemeRequest* r, gpointer p) { static_cast<GtkApp*>(p)->anfrage_ipc(r); }, this,
        nullptr);

    // The extension folder is set here, while the context is new and before any view exists.
    erweiterung_laden();
    if (automation_) automation_einrichten();
}

}  // namespace schale::gtk
