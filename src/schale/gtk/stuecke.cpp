// Raw bodies that come in chunks: every chunk has passed the grant in
// anfrage_ipc; here it is read slice by slice through a small buffer into its
// place of the upload, so a chunk in flight holds no more than that buffer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "schale/gtk/app.h"

namespace schale::gtk {

namespace {

constexpr std::size_t scheibe = 512u << 10;

struct Lesen {
    GtkApp* app;
    GZeiger<WebKitURISchemeRequest> anfrage;
    GZeiger<GInputStream> quelle;
    Stueckkopf kopf;
    Stuecklager::Platz platz;
    std::size_t gelesen = 0;
    std::unique_ptr<char[]> puffer;
    std::size_t puffer_laenge = 0;
};

void fertig(Lesen* l, bool mehr) {
    std::unique_ptr<Lesen> ende(l);
    auto status =
        l->app->stuecke_.stueck_fertig(l->platz, l->kopf, l->gelesen, mehr, Stuecklager::Uhr::now());
    if (status)
        antwort_senden(l->anfrage.get(), 202, "text/plain", "");
    else
        ablehnen(l->anfrage.get(), 400, status.fehler());
}

void weiter(Lesen* l);

void abbrechen(Lesen* l, std::string const& text) {
    std::unique_ptr<Lesen> ende(l);
    l->app->stuecke_.abbrechen(l->kopf.id, text);
    ablehnen(l->anfrage.get(), 400, "Upload abgebrochen: " + text);
}

void gelesen(GObject* quelle, GAsyncResult* res, gpointer p) {
    auto* l = static_cast<Lesen*>(p);
    GZeiger<GError> fehler;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(quelle), res, aus(fehler));
    if (n < 0) return abbrechen(l, std::string("Stück nicht lesbar: ") + (fehler ? fehler->message : ""));
    if (n == 0) return fertig(l, false);
    if (l->gelesen == l->platz.laenge) return fertig(l, true);  // the probe byte: more than the chunk holds
    auto s = l->platz.ablegen(l->gelesen, std::string_view(l->puffer.get(), static_cast<std::size_t>(n)));
    if (!s) return abbrechen(l, "Stück nicht gespeichert: " + s.fehler());
    l->gelesen += static_cast<std::size_t>(n);
    weiter(l);
}

void weiter(Lesen* l) {
    // Past the chunk's size, one byte more tells a body that is too long.
    std::size_t rest = l->platz.laenge - l->gelesen;
    gsize laenge = rest == 0 ? 1 : std::min(rest, l->puffer_laenge);
    g_input_stream_read_async(l->quelle.get(), l->puffer.get(), laenge, G_PRIORITY_DEFAULT, nullptr, gelesen, l);
}

}  // namespace

Stuecklager::Grenzen stueck_grenzen(bool automation) {
    Stuecklager::Grenzen g;
    // Only under automation: LORVO_TEST_STUECK_ALTER_MS, a shorter age limit in
    // milliseconds (1 to 30000), so a test sees an abandoned upload dropped soon.
    char const* wert = automation ? std::getenv("LORVO_TEST_STUECK_ALTER_MS") : nullptr;
    if (wert) {
        char* ende = nullptr;
        long ms = std::strtol(wert, &ende, 10);
        if (ende != wert && *ende == 0 && ms > 0 && ms <= 30000) g.alter = std::chrono::milliseconds(ms);
    }
    return g;
}

void GtkApp::stueck_annehmen(WebKitURISchemeRequest* anfrage, Aufruf aufruf) {
    auto kopf = stueckkopf_lesen(aufruf.kopf["x-lorvo-stueck"]);
    aufruf.kopf.erase("x-lorvo-stueck");
    if (!kopf) return ablehnen(anfrage, 400, "Upload abgelehnt: Stückangabe unlesbar");
    auto jetzt = Stuecklager::Uhr::now();
    if (!stuecke_uhr_) {
        // An abandoned upload gives its memory back even when no request comes any more.
        stuecke_uhr_ = true;
        auto alter = std::chrono::duration_cast<std::chrono::milliseconds>(stuecke_.grenzen().alter).count();
        g_timeout_add(
            static_cast<guint>(std::clamp<long long>(alter / 6, 50, 5000)),
            [](gpointer p) -> gboolean {
                auto* app = static_cast<GtkApp*>(p);
                auto sweep = app->stuecke_.aufraeumen(Stuecklager::Uhr::now());
                for (auto const& id : sweep.verworfen)
                    std::fprintf(stderr, "Lorvo-Desktop: Upload %s verworfen: zu lange kein Stück\n",
                                 id.c_str());
                if (sweep.offen) return G_SOURCE_CONTINUE;
                app->stuecke_uhr_ = false;
                return G_SOURCE_REMOVE;
            },
            this);
    }
    if (kopf->ende) {
        // The closing request: the command runs once, with the whole body.
        auto koerper = stuecke_.abschliessen(*kopf, aufruf.name, jetzt);
        if (!koerper) return ablehnen(anfrage, 400, koerper.fehler());
        // The command gets the upload's own memory, which stays counted until it lets go.
        return koerper_gelesen(anfrage_weg(festhalten(anfrage)), std::move(aufruf),
                               std::move(*koerper).abgeben());
    }
    auto platz = stuecke_.stueck_beginnen(*kopf, aufruf.name, jetzt);
    if (!platz) return ablehnen(anfrage, 400, platz.fehler());
    GZeiger<GInputStream> koerper(webkit_uri_scheme_request_get_http_body(anfrage));
    std::size_t puffer = std::max<std::size_t>(1, std::min(platz->laenge, scheibe));
    auto* l = new Lesen{this,
                        festhalten(anfrage),
                        std::move(koerper),
                        std::move(*kopf),
                        std::move(*platz),
                        0,
                        std::unique_ptr<char[]>(new char[puffer]),
                        puffer};
    if (!l->quelle) return fertig(l, false);
    weiter(l);
}

}  // namespace schale::gtk
