// Runs inside the web process. Offers the bridge of the app's own pages a byte
// channel to the host, in the main frame only: a command goes out as a user
// message, and raw bytes come back as a sealed memfd, copied into a typed array.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "gemeinsam/gbesitz.h"
#include "schale/gtk/erweiterung/kanal.h"
#include "system/siegel.h"

namespace {

using namespace schale::gtk::kanal;
using gemeinsam::aus;
using gemeinsam::festhalten;
using gemeinsam::GText;
using gemeinsam::GZeiger;
using gemeinsam::text_von;

bool eigene_adresse(char const* uri) { return uri && g_str_has_prefix(uri, eigene_seiten); }

struct Seitenbezug {
    WebKitWebExtension* erweiterung;
    guint64 seite;
};

struct Ruf {
    GZeiger<WebKitWebPage> seite;
    std::string befehl;
    GZeiger<JSCValue> ok;
    GZeiger<JSCValue> fehler;
};

void aufrufen(JSCValue* rueckruf, JSCValue* wert) {
    // What the page's function returns is of no use here.
    GZeiger<JSCValue> verworfen(jsc_value_function_call(rueckruf, JSC_TYPE_VALUE, wert, G_TYPE_NONE));
}

void ablehnen(Ruf* ruf, std::string const& text) {
    JSCContext* ctx = jsc_value_get_context(ruf->fehler.get());
    GZeiger<JSCValue> wert(jsc_value_new_string(ctx, text.c_str()));
    aufrufen(ruf->fehler.get(), wert.get());
}

std::string unlesbar(int fehler) { return std::string("Antwort des Programms nicht lesbar: ") + std::strerror(fehler); }

// Only a memfd sealed against any change is read: the host cannot alter the
// bytes while they are copied, and the size stays what it was when looked at.
bool versiegelt(sys::Handle const& fd, gsize& n, std::string& fehler) {
    auto groesse = sys::versiegelte_groesse(fd);
    if (!groesse) {
        fehler = groesse.os() ? unlesbar(groesse.os()) : "Antwort des Programms nicht versiegelt";
        return false;
    }
    n = static_cast<gsize>(*groesse);
    return true;
}

// The bytes go into a typed array of the page's own (an array over foreign
// memory aborts the web process), a slice at a time: between slices the page's
// loop runs, so its other answers never wait behind a large one.
struct Kopie {
    Ruf* ruf;
    GZeiger<JSCValue> feld;
    sys::Handle fd;
    gsize laenge;
    gsize kopiert = 0;
    ~Kopie() { delete ruf; }
};

constexpr gsize scheibe = 1 << 20;
constexpr gint64 zug_us = 5000;  // copying per turn of the page's loop

gboolean weiter_kopieren(gpointer p) {
    auto* k = static_cast<Kopie*>(p);
    gsize platz = 0;
    auto* ziel = static_cast<char*>(jsc_value_typed_array_get_data(k->feld.get(), &platz));
    gint64 bis = g_get_monotonic_time() + zug_us;
    while (k->kopiert < k->laenge) {
        int fehler = EFAULT;
        if (ziel && platz >= k->laenge) {
            gsize teil = std::min(scheibe, k->laenge - k->kopiert);
            auto n = sys::lesen_ab(k->fd, ziel + k->kopiert, teil, k->kopiert);
            if (n && *n == teil) {
                k->kopiert += teil;
                if (g_get_monotonic_time() >= bis) break;
                continue;
            }
            // The size is sealed: ending early is a fault, not the end.
            fehler = n ? EIO : n.os();
        }
        ablehnen(k->ruf, unlesbar(fehler));
        delete k;
        return G_SOURCE_REMOVE;
    }
    if (k->kopiert < k->laenge) return G_SOURCE_CONTINUE;
    aufrufen(k->ruf->ok.get(), k->feld.get());
    delete k;
    return G_SOURCE_REMOVE;
}

// Takes the call and the descriptor; answers the page when the copy is done.
void bytes_liefern(Ruf* ruf, sys::Handle fd) {
    gsize n = 0;
    std::string grund;
    if (!versiegelt(fd, n, grund)) {
        ablehnen(ruf, grund);
        delete ruf;
        return;
    }
    GZeiger<JSCValue> feld(
        jsc_value_new_typed_array(jsc_value_get_context(ruf->ok.get()), JSC_TYPED_ARRAY_UINT8, n));
    auto* k = new Kopie{ruf, std::move(feld), std::move(fd), n};
    // Below the priority of the engine's own messages: every answer that is
    // waiting goes first.
    if (weiter_kopieren(k) == G_SOURCE_CONTINUE)
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, weiter_kopieren, k, nullptr);
}

void beantwortet(GObject* quelle, GAsyncResult* res, gpointer p) {
    auto* ruf = static_cast<Ruf*>(p);
    GZeiger<GError> fehler;
    GZeiger<WebKitUserMessage> antwort(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(quelle), res, aus(fehler)));
    if (!antwort) {
        ablehnen(ruf, "Befehl " + ruf->befehl + " nicht erreichbar: " + (fehler ? fehler->message : "keine Antwort"));
        delete ruf;
        return;
    }
    GVariant* werte = webkit_user_message_get_parameters(antwort.get());
    guint32 art = art_abgelehnt;
    std::string text = "Antwort des Programms unlesbar";
    if (werte && g_variant_is_of_type(werte, G_VARIANT_TYPE(antwort_typ))) {
        gchar* roh = nullptr;  // g_variant_get is variadic: it gets the plain pointer
        g_variant_get(werte, antwort_typ, &art, &roh);
        text = text_von(GText(roh));
    }
    JSCContext* ctx = jsc_value_get_context(ruf->ok.get());
    if (art == art_json) {
        if (GZeiger<JSCValue> wert{jsc_value_new_from_json(ctx, text.c_str())})
            aufrufen(ruf->ok.get(), wert.get());
        else
            ablehnen(ruf, "Antwort des Programms unlesbar");
    } else if (art == art_bytes) {
        GUnixFDList* liste = webkit_user_message_get_fd_list(antwort.get());
        sys::Handle fd(liste && g_unix_fd_list_get_length(liste) == 1 ? g_unix_fd_list_get(liste, 0, nullptr) : -1);
        // The descriptor is a copy of its own: the message goes before the copy starts.
        antwort.reset();
        if (fd) return bytes_liefern(ruf, std::move(fd));
        ablehnen(ruf, "Antwort des Programms ohne Bytes");
        delete ruf;
        return;
    } else {
        ablehnen(ruf, text);
    }
    delete ruf;
}

// kanal(befehl, argumente als JSON-Text, ok, fehler)
void senden(JSCValue* befehl, JSCValue* argumente, JSCValue* ok, JSCValue* fehler, gpointer p) {
    auto* bezug = static_cast<Seitenbezug*>(p);
    if (!jsc_value_is_function(ok) || !jsc_value_is_function(fehler)) return;
    WebKitWebPage* seite = webkit_web_extension_get_page(bezug->erweiterung, bezug->seite);
    // The page may have moved on to another address since the channel was offered.
    if (!seite || !eigene_adresse(webkit_web_page_get_uri(seite))) {
        GZeiger<JSCValue> text(jsc_value_new_string(jsc_value_get_context(fehler), "Aufruf nicht erlaubt"));
        aufrufen(fehler, text.get());
        return;
    }
    GText name(jsc_value_to_string(befehl));
    GText json(jsc_value_to_string(argumente));
    auto* ruf = new Ruf{festhalten(seite), text_von(name), festhalten(ok), festhalten(fehler)};
    // Floating: the send takes the message, the message its parameter.
    WebKitUserMessage* nachricht = webkit_user_message_new(
        befehl_name, g_variant_new(befehl_typ, ruf->befehl.c_str(), text_von(json).c_str()));
    webkit_web_page_send_message_to_view(seite, nachricht, nullptr, beantwortet, ruf);
}

// Bodies on their way to the host, in this web process.
Schreibfenster unterwegs;

struct Schreibruf {
    Ruf* ruf;
    std::uint64_t laenge;
};

void geschrieben(GObject* quelle, GAsyncResult* res, gpointer p) {
    auto* s = static_cast<Schreibruf*>(p);
    unterwegs.geben(s->laenge);
    beantwortet(quelle, res, s->ruf);
    delete s;
}

// schreiben(befehl, kopfzeilen als JSON-Text, bytes, ok, fehler): a raw body
// for the host. The typed array's bytes are copied into a memfd and sealed
// before the page runs again, so the host gets them as they were at this call,
// whatever the page does to its array afterwards. False when the channel does
// not take the body (the bridge then sends it through the command scheme).
gboolean schreiben_senden(JSCValue* befehl, JSCValue* kopf, JSCValue* bytes, JSCValue* ok, JSCValue* fehler,
                          gpointer p) {
    auto* bezug = static_cast<Seitenbezug*>(p);
    if (!jsc_value_is_function(ok) || !jsc_value_is_function(fehler) || !jsc_value_is_typed_array(bytes) ||
        !jsc_value_is_string(befehl) || !jsc_value_is_string(kopf))
        return FALSE;
    WebKitWebPage* seite = webkit_web_extension_get_page(bezug->erweiterung, bezug->seite);
    if (!seite || !eigene_adresse(webkit_web_page_get_uri(seite))) return FALSE;
    gsize laenge = jsc_value_typed_array_get_size(bytes);
    if (!unterwegs.nehmen(laenge)) return FALSE;
    auto* daten = static_cast<char const*>(jsc_value_typed_array_get_data(bytes, nullptr));
    auto fd = laenge && !daten
                  ? gemeinsam::os_fehlschlag(EFAULT)
                  : sys::versiegelt("lorvo-schreiben", std::string_view(daten ? daten : "", laenge));
    if (!fd) {
        unterwegs.geben(laenge);
        return FALSE;
    }
    GText name(jsc_value_to_string(befehl));
    GText kopfzeilen(jsc_value_to_string(kopf));
    auto* ruf = new Ruf{festhalten(seite), text_von(name), festhalten(ok), festhalten(fehler)};
    int roh = fd->abgeben();
    GZeiger<GUnixFDList> liste(g_unix_fd_list_new_from_array(&roh, 1));  // takes the descriptor
    // Floating, as above; the message holds the list of its own.
    WebKitUserMessage* nachricht = webkit_user_message_new_with_fd_list(
        schreiben_name, g_variant_new(schreiben_typ, ruf->befehl.c_str(), text_von(kopfzeilen).c_str()),
        liste.get());
    webkit_web_page_send_message_to_view(seite, nachricht, nullptr, geschrieben, new Schreibruf{ruf, laenge});
    return TRUE;
}

void fenster_geleert(WebKitScriptWorld* welt, WebKitWebPage* seite, WebKitFrame* rahmen, gpointer p) {
    if (!webkit_frame_is_main_frame(rahmen) || !eigene_adresse(webkit_frame_get_uri(rahmen))) return;
    GZeiger<JSCContext> ctx(webkit_frame_get_js_context_for_script_world(rahmen, welt));
    auto* bezug = new Seitenbezug{WEBKIT_WEB_EXTENSION(p), webkit_web_page_get_id(seite)};
    GZeiger<JSCValue> fn(jsc_value_new_function(
        ctx.get(), kanal_name, G_CALLBACK(senden), bezug,
        [](gpointer b) { delete static_cast<Seitenbezug*>(b); }, G_TYPE_NONE, 4, JSC_TYPE_VALUE,
        JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    auto* schreib_bezug = new Seitenbezug{WEBKIT_WEB_EXTENSION(p), webkit_web_page_get_id(seite)};
    GZeiger<JSCValue> schreib_fn(jsc_value_new_function(
        ctx.get(), schreiben_fn, G_CALLBACK(schreiben_senden), schreib_bezug,
        [](gpointer b) { delete static_cast<Seitenbezug*>(b); }, G_TYPE_BOOLEAN, 5, JSC_TYPE_VALUE,
        JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    GZeiger<JSCValue> global(jsc_context_get_global_object(ctx.get()));
    jsc_value_object_define_property_data(global.get(), kanal_name, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          fn.get());
    jsc_value_object_define_property_data(global.get(), schreiben_fn, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          schreib_fn.get());
}

// Whether the main frame holds no frame now, nor an element that is about to
// make one. The engine's line names no frame, and a frame's address refused
// for its port is written into its parent before the frame exists: only with
// neither there is the refused load the main frame's own. Asked in a world of
// our own, where the page cannot change what the answer reads.
bool ohne_rahmen(WebKitWebPage* seite) {
    static WebKitScriptWorld* welt = webkit_script_world_new();
    // Deprecated for frames of other processes; then there is none here and
    // the line is dropped.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* haupt = webkit_web_page_get_main_frame(seite);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!haupt) return false;
    GZeiger<JSCContext> ctx(webkit_frame_get_js_context_for_script_world(haupt, welt));
    if (!ctx) return false;
    static constexpr char frage[] =
        "(() => {"
        "  if (window.length !== 0) return false;"
        "  for (const wurzeln = [document]; wurzeln.length;) {"
        "    const w = wurzeln.pop();"
        "    if (w.querySelector('iframe, frame, object, embed')) return false;"
        "    for (const e of w.querySelectorAll('*')) if (e.shadowRoot) wurzeln.push(e.shadowRoot);"
        "  }"
        "  return true;"
        "})()";
    GZeiger<JSCValue> n(jsc_context_evaluate(ctx.get(), frage, -1));
    bool leer = n && !jsc_context_get_exception(ctx.get()) && jsc_value_is_boolean(n.get()) &&
                jsc_value_to_boolean(n.get());
    jsc_context_clear_exception(ctx.get());
    return leer;
}

// Only the line the engine writes for its own refusal counts (a page's console
// output has another source), only on the app's own pages (their content
// policy names no port, so a subresource on a restricted port is refused
// before this check and never shows here), and only while no frame could have
// written it: a frame's load never leaves the window on the ordinary path
// either.
void konsole(WebKitWebPage* seite, WebKitConsoleMessage* m, gpointer) {
    if (webkit_console_message_get_source(m) != WEBKIT_CONSOLE_MESSAGE_SOURCE_SECURITY ||
        webkit_console_message_get_level(m) != WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR ||
        !eigene_adresse(webkit_web_page_get_uri(seite)))
        return;
    char const* text = webkit_console_message_get_text(m);
    auto adresse = gesperrte_adresse(text ? text : "");
    if (!adresse || !g_utf8_validate(adresse->data(), static_cast<gssize>(adresse->size()), nullptr)) return;
    if (!ohne_rahmen(seite)) return;
    std::string a(*adresse);
    // Floating: the send takes it.
    webkit_web_page_send_message_to_view(
        seite, webkit_user_message_new(gesperrt_name, g_variant_new(gesperrt_typ, a.c_str())), nullptr, nullptr,
        nullptr);
}

void seite_erstellt(WebKitWebExtension*, WebKitWebPage* seite, gpointer) {
    g_signal_connect(seite, "console-message-sent", G_CALLBACK(konsole), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* erweiterung) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(fenster_geleert),
                     erweiterung);
    g_signal_connect(erweiterung, "page-created", G_CALLBACK(seite_erstellt), nullptr);
}
