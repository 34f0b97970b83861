// A bare WebKitGTK program: the limits the real one is measured against.
// One window showing the same www/ through a scheme (stylesheet and scripts
// included), started by WebDriver like the real program (--automation), and
// nothing else of the host: no grant, no command handler, no bridge script.
//   ipc://localhost/echo     answers the request body as it came
//   ipc://localhost/stueck   takes a body or a 4 MiB chunk of one (x-stueck: upload/index/count/total)
//   the extension's channel  answers {"n": N} with N bytes in a sealed memfd
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/kontext.h"
#include "schale/gtk/erweiterung/kanal.h"

namespace {

namespace kanal = schale::gtk::kanal;

// The program's one view; the automation session's create-web-view handler returns it, so
// WebDriver drives this window instead of opening another.
WebKitWebView* sicht = nullptr;
lib::Kontext* kontext = nullptr;
std::string empfangen;  // the joined upload, overwritten by every transfer

void antworten(WebKitURISchemeRequest* r, int status, char const* art, std::string daten) {
    GBytes* bytes = g_bytes_new(daten.data(), daten.size());
    GInputStream* strom = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* a = webkit_uri_scheme_response_new(strom, static_cast<gint64>(daten.size()));
    webkit_uri_scheme_response_set_status(a, status, nullptr);
    webkit_uri_scheme_response_set_content_type(a, art);
    SoupMessageHeaders* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(kopf, "Access-Control-Allow-Origin", "lorvo://localhost");
    soup_message_headers_append(kopf, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(kopf, "Access-Control-Allow-Headers", "content-type, x-stueck");
    soup_message_headers_append(kopf, "Content-Type", art);
    webkit_uri_scheme_response_set_http_headers(a, kopf);
    webkit_uri_scheme_request_finish_with_response(r, a);
    g_object_unref(a);
    g_object_unref(strom);
    g_bytes_unref(bytes);
}

// State of one asynchronous body read, on the heap from ipc until gelesen answers and deletes it;
// an echo grows puffer in 64 KiB steps, a chunk writes straight into its slice of empfangen.
struct Lesen {
    WebKitURISchemeRequest* anfrage;
    GInputStream* quelle;
    bool echo;
    std::string puffer;  // echo
    char* ziel;          // chunk: its place in `empfangen`
    gsize platz;
    gsize gelesen = 0;
};

// n is the byte count of the finished read, 0 at the end of the body and negative on error;
// reading goes on while bytes come and, for a chunk, its slice is not yet full, otherwise the
// request is answered.
void gelesen(GObject* q, GAsyncResult* res, gpointer p) {
    auto* l = static_cast<Lesen*>(p);
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(q), res, nullptr);
    if (n > 0) l->gelesen += static_cast<gsize>(n);
    bool weiter = n > 0 && (l->echo || l->gelesen < l->platz);
    if (weiter) {
        // Keeps 64 KiB free behind the data: after 100000 bytes the buffer grows to 165536 and the
        // next read lands at offset 100000.
        if (l->echo) l->puffer.resize(l->gelesen + 65536);
        char* ziel = l->echo ? l->puffer.data() + l->gelesen : l->ziel + l->gelesen;
        gsize frei = l->echo ? 65536 : l->platz - l->gelesen;
        g_input_stream_read_async(l->quelle, ziel, frei, G_PRIORITY_DEFAULT, nullptr, gelesen, l);
        return;
    }
    if (l->echo) l->puffer.resize(l->gelesen);
    if (l->echo)
        antworten(l->anfrage, 200, "application/json", std::move(l->puffer));
    else
        antworten(l->anfrage, 202, "text/plain", "");
    // Drops the request reference taken in ipc and the body stream, then frees the state; l must
    // not be touched after this.
    g_object_unref(l->quelle);
    g_object_unref(l->anfrage);
    delete l;
}

// An OPTIONS preflight gets 204 with the CORS headers, /echo is echoed, and any other path is
// taken as a chunk.
void ipc(WebKitURISchemeRequest* r, gpointer) {
    char const* methode = webkit_uri_scheme_request_get_http_method(r);
    if (methode && std::strcmp(methode, "OPTIONS") == 0) return antworten(r, 204, "text/plain", "");
    std::string pfad = webkit_uri_scheme_request_get_path(r);
    auto* l = new Lesen{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r)), webkit_uri_scheme_request_get_http_body(r),
                        pfad == "/echo", {}, nullptr, 0};
    if (!l->echo) {
        SoupMessageHeaders* kopf = webkit_uri_scheme_request_get_http_headers(r);
        char const* s = kopf ? soup_message_headers_get_one(kopf, "x-stueck") : nullptr;
        // Defaults stand where the header is missing or only partly parsed; with no header gesamt
        // is 0, so the slice is empty and the request gets 202 after a zero-length read.
        unsigned long long upload = 0, index = 0, anzahl = 1, gesamt = 0;
        if (s) std::sscanf(s, "%llu/%llu/%llu/%llu", &upload, &index, &anzahl, &gesamt);
        // A fresh buffer for every upload, as any receiver needs one.
        static unsigned long long letztes = ~0ull;
        if (upload != letztes) empfangen = std::string(gesamt, '\0');
        letztes = upload;
        // Chunks are 4 MiB: with gesamt 10 MiB, index 2 starts at 8 MiB and gets min(4 MiB, 2 MiB)
        // = 2 MiB of room.
        gsize anfang = index * (4u << 20);
        l->ziel = empfangen.data() + anfang;
        l->platz = std::min<gsize>(4u << 20, gesamt - anfang);
    } else {
        l->puffer.resize(65536);
    }
    // A request without a body is answered at once with an empty body and its state freed.
    if (!l->quelle) {
        antworten(r, l->echo ? 200 : 202, "application/json", "");
        g_object_unref(l->anfrage);
        delete l;
        return;
    }
    char* ziel = l->echo ? l->puffer.data() : l->ziel;
    gsize frei = l->echo ? l->puffer.size() : l->platz;
    g_input_stream_read_async(l->quelle, ziel, frei, G_PRIORITY_DEFAULT, nullptr, gelesen, l);
}

// Serves the embedded assets by request path; an unknown path fails with G_IO_ERROR_NOT_FOUND, and
// a Content-Security-Policy header is added only when the asset carries one.
void seite(WebKitURISchemeRequest* r, gpointer) {
    auto s = lib::seite_liefern(*kontext, webkit_uri_scheme_request_get_path(r));
    if (!s) {
        GError* f = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Keine Seite");
        webkit_uri_scheme_request_finish_error(r, f);
        g_error_free(f);
        return;
    }
    GBytes* bytes = g_bytes_new(s->bytes.data(), s->bytes.size());
    GInputStream* strom = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* a = webkit_uri_scheme_response_new(strom, static_cast<gint64>(s->bytes.size()));
    webkit_uri_scheme_response_set_content_type(a, s->mime.c_str());
    SoupMessageHeaders* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (s->csp) soup_message_headers_append(kopf, "Content-Security-Policy", s->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(a, kopf);
    webkit_uri_scheme_request_finish_with_response(r, a);
    g_object_unref(a);
    g_object_unref(strom);
    g_bytes_unref(bytes);
}

// The download limit: the bytes exist in memory, and only the memfd copy and the
// hand-over remain, as the real host does after reading the file.
gboolean nachricht(WebKitWebView*, WebKitUserMessage* m, gpointer) {
    // Other messages get FALSE, leaving them unhandled here.
    if (g_strcmp0(webkit_user_message_get_name(m), kanal::befehl_name) != 0) return FALSE;
    char const *name = nullptr, *json = nullptr;
    g_variant_get(webkit_user_message_get_parameters(m), kanal::befehl_typ, &name, &json);
    unsigned long long n = 0;
    // The size is the digits after the first "n": in the JSON text; without that key n stays 0.
    if (char const* z = json ? std::strstr(json, "\"n\":") : nullptr) n = std::strtoull(z + 4, nullptr, 10);
    g_free(const_cast<char*>(name));
    g_free(const_cast<char*>(json));
    // Kept across messages and rebuilt only when the size changes, so repeated requests of one
    // size pay just the memfd copy.
    static std::string quelle;
    if (quelle.size() != n) {
        quelle.assign(n, '\0');
        for (gsize i = 0; i < n; i += 4096) quelle[i] = static_cast<char>(i & 255);
    }
    int fd = memfd_create("leer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // Loops over partial writes and stops at the first error or zero.
    for (gsize w = 0; w < n;) {
        ssize_t k = write(fd, quelle.data() + w, n - w);
        if (k <= 0) break;
        w += static_cast<gsize>(k);
    }
    // The seals fix the memfd's contents and size for the receiver, and F_SEAL_SEAL forbids any
    // further seal change.
    fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
    // The fd list takes ownership of fd, so it is not closed here.
    GUnixFDList* liste = g_unix_fd_list_new_from_array(&fd, 1);
    webkit_user_message_send_reply(m, webkit_user_message_new_with_fd_list(
                                          kanal::antwort_name, g_variant_new(kanal::antwort_typ, kanal::art_bytes, ""),
                                          liste));
    g_object_unref(liste);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
    int eins = 1;
    // GTK is handed an argument count of 1, so it sees only the program name and parses none of
    // the others.
    gtk_init(&eins, &argv);
    // Static, so the context outlives every scheme callback that reads it through kontext.
    static lib::Kontext k = lib::kontext_bauen();
    kontext = &k;

    WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
    std::error_code f;
    auto ordner = std::filesystem::read_symlink("/proc/self/exe", f).parent_path() / kanal::ordner_neben_programm;
    webkit_web_context_set_web_extensions_directory(ctx, ordner.c_str());
    WebKitSecurityManager* sicherheit = webkit_web_context_get_security_manager(ctx);
    // Both schemes are secure and CORS-enabled, so the lorvo page may send cross-origin requests
    // to ipc, answered with the headers antworten adds.
    for (char const* schema : {"lorvo", "ipc"}) {
        webkit_security_manager_register_uri_scheme_as_secure(sicherheit, schema);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sicherheit, schema);
    }
    webkit_web_context_register_uri_scheme(ctx, "lorvo", seite, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(ctx, "ipc", ipc, nullptr, nullptr);
    if (automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "leere-sicht");
                             webkit_automation_session_set_application_info(s, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(s, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { return sicht; }),
                                              nullptr);
                         }),
                         nullptr);
    }

    GtkWidget* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(fenster), 1280, 840);
    // is-controlled-by-automation is a construct-only property, so it is set when the view is
    // created.
    sicht = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "is-controlled-by-automation",
                                         automation ? TRUE : FALSE, nullptr));
    g_signal_connect(sicht, "user-message-received", G_CALLBACK(nachricht), nullptr);
    // A page's close request destroys the window, and its destroy signal ends gtk_main, so main
    // returns.
    g_signal_connect(sicht, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                     fenster);
    g_signal_connect(fenster, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(fenster), GTK_WIDGET(sicht));
    webkit_web_view_load_uri(sicht, "lorvo://localhost/app.html");
    gtk_widget_show_all(fenster);
    gtk_main();
    return 0;
}
