// The GTK 3 / WebKitGTK 4.1 implementation of the shell.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>

#include "schale/gtk/eingebettet.h"
#include "schale/gtk/einzeln.h"
#include "schale/gtk/gtk.h"
#include "system/oeffner.h"

namespace schale::gtk {

namespace {

constexpr char asset_ursprung[] = "lorvo://localhost";

template <class T>
struct GFrei {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GZeiger = std::unique_ptr<T, GFrei<T>>;

struct GText {
    gchar* p = nullptr;
    ~GText() { g_free(p); }
    std::string str() const { return p ? p : ""; }
};

std::string json_text(nlohmann::ordered_json const& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void antwort_senden(WebKitURISchemeRequest* anfrage, int status, std::string const& art, std::string daten) {
    auto* bytes = g_bytes_new(daten.data(), daten.size());
    GZeiger<GInputStream> strom(g_memory_input_stream_new_from_bytes(bytes));
    auto laenge = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    GZeiger<WebKitURISchemeResponse> antwort(webkit_uri_scheme_response_new(strom.get(), laenge));
    webkit_uri_scheme_response_set_status(antwort.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(antwort.get(), art.c_str());
    SoupMessageHeaders* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(kopf, "Access-Control-Allow-Origin", asset_ursprung);
    soup_message_headers_append(kopf, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(kopf, "Access-Control-Allow-Headers",
                                "content-type, x-lorvo-bruecke, x-lorvo-name, x-lorvo-pfad, x-lorvo-epoche");
    soup_message_headers_append(kopf, "Cache-Control", "no-store");
    soup_message_headers_append(kopf, "Content-Type", art.c_str());
    webkit_uri_scheme_response_set_http_headers(antwort.get(), kopf);
    webkit_uri_scheme_request_finish_with_response(anfrage, antwort.get());
}

void ablehnen(WebKitURISchemeRequest* anfrage, int status, std::string const& text) {
    antwort_senden(anfrage, status, "text/plain; charset=utf-8", text);
}

class GtkFenster final : public Fenster {
public:
    explicit GtkFenster(GtkWindow* w) : w_(w) {}
    void entminimieren() override { gtk_window_deiconify(w_); }
    void zeigen() override { gtk_widget_show_all(GTK_WIDGET(w_)); }
    void fokussieren() override { gtk_window_present_with_time(w_, GDK_CURRENT_TIME); }

private:
    GtkWindow* w_;
};

class GtkApp final : public App {
public:
    GtkApp(Aufbau aufbau, bool automation) : aufbau_(std::move(aufbau)), automation_(automation) {}

    void einrichten_netz();
    int laufen();

    void senden(std::string const& ereignis, nlohmann::ordered_json const& nutzlast) override {
        std::string skript = "window.__lorvoZustellen && window.__lorvoZustellen(" +
                             json_text(nlohmann::ordered_json(ereignis)) + "," + json_text(nutzlast) + ")";
        im_hauptthread([this, skript] {
            if (!sicht_) return;
            webkit_web_view_evaluate_javascript(sicht_, skript.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        });
    }

    void beenden(int code) override {
        im_hauptthread([this, code] {
            Laufereignis e;
            e.art = Laufereignis::Art::exit_angefragt;
            e.code = code;
            if (!aufbau_.ereignisse(*this, e)) ende(code);
        });
    }

    Fenster* fenster(std::string_view label) override {
        if (label == "main" && fenster_) return fenster_obj_.get();
        return nullptr;
    }

    gemeinsam::Status fenster_erstellen(Fensterattribute const& a) override;

    Dialogantwort speichern_dialog(std::string const& vorschlag, std::optional<Pfad> const& start) override {
        return dialog(GTK_FILE_CHOOSER_ACTION_SAVE, "Speichern", vorschlag, start);
    }
    Dialogantwort ordner_dialog(std::string const& titel, std::optional<Pfad> const& start) override {
        return dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, titel, "", start);
    }

    gemeinsam::Status oeffnen(std::string const& ziel) override { return sys::oeffnen(ziel); }
    gemeinsam::Status im_dateimanager_zeigen(Pfad const& pfad) override { return sys::im_dateimanager_zeigen(pfad); }

    void im_hauptthread(std::function<void()> arbeit) override {
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(arbeit)),
            [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    void exit_ohne_code() {
        Laufereignis e;
        e.art = Laufereignis::Art::exit_angefragt;
        if (!aufbau_.ereignisse(*this, e)) ende(0);
    }

    Aufbau aufbau_;
    bool automation_;
    WebKitWebContext* kontext_ = nullptr;
    GtkWidget* fenster_ = nullptr;
    WebKitWebView* sicht_ = nullptr;
    std::unique_ptr<GtkFenster> fenster_obj_;
    Fensterattribute attribute_;
    int exit_code_ = 0;
    bool laeuft_ = false;

private:
    void ende(int code) {
        exit_code_ = code;
        if (laeuft_) gtk_main_quit();
    }
    Dialogantwort dialog(GtkFileChooserAction art, std::string const& titel, std::string const& vorschlag,
                         std::optional<Pfad> const& start);
    void anfrage_ipc(WebKitURISchemeRequest* anfrage);
    void anfrage_asset(WebKitURISchemeRequest* anfrage);
    void koerper_gelesen(GZeiger<WebKitURISchemeRequest> anfrage, Aufruf aufruf, std::string koerper);
};

Dialogantwort GtkApp::dialog(GtkFileChooserAction art, std::string const& titel, std::string const& vorschlag,
                             std::optional<Pfad> const& start) {
    if (automation_) {
        // Tests answer the dialogs; only ever in automation mode.
        if (char const* antwort = std::getenv("LORVO_TEST_DIALOG")) {
            if (std::strcmp(antwort, "abbrechen") == 0) return {};
            return {Pfad(antwort), std::nullopt};
        }
    }
    auto versprechen = std::make_shared<std::promise<Dialogantwort>>();
    auto zukunft = versprechen->get_future();
    im_hauptthread([this, art, titel, vorschlag, start, versprechen] {
        GtkFileChooserNative* d = gtk_file_chooser_native_new(
            titel.c_str(), fenster_ ? GTK_WINDOW(fenster_) : nullptr, art, nullptr, nullptr);
        auto* w = GTK_FILE_CHOOSER(d);
        if (art == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_do_overwrite_confirmation(w, TRUE);
            if (!vorschlag.empty()) gtk_file_chooser_set_current_name(w, vorschlag.c_str());
        }
        if (start) gtk_file_chooser_set_current_folder(w, start->c_str());
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
        auto* halter = new std::shared_ptr<std::promise<Dialogantwort>>(versprechen);
        g_signal_connect_data(
            d, "response",
            G_CALLBACK(+[](GtkNativeDialog* dlg, gint antwort, gpointer p) {
                auto* v = static_cast<std::shared_ptr<std::promise<Dialogantwort>>*>(p);
                Dialogantwort a;
                if (antwort == GTK_RESPONSE_ACCEPT) {
                    GText name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))};
                    // A choice without a local path (a share the system did not mount) is no cancel.
                    if (name.p) {
                        a.pfad = Pfad(name.p);
                    } else {
                        a.fehler = "Die Wahl ist kein Ordner auf diesem Gerät";
                    }
                }
                (*v)->set_value(std::move(a));
                g_object_unref(dlg);
            }),
            halter, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<std::promise<Dialogantwort>>*>(p); },
            G_CONNECT_DEFAULT);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    });
    return zukunft.get();
}

void GtkApp::anfrage_asset(WebKitURISchemeRequest* anfrage) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(anfrage), G_URI_FLAGS_ENCODED_PATH, nullptr);
    std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    std::string pfad;
    if (uri) {
        GText roh{g_uri_unescape_string(g_uri_get_path(uri), nullptr)};
        pfad = roh.str();
        g_uri_unref(uri);
    }
    std::optional<Seite> seite;
    if (host == "localhost" && aufbau_.seite) seite = aufbau_.seite(pfad);
    if (!seite) {
        GError* fehler = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Keine Seite: %s", pfad.c_str());
        webkit_uri_scheme_request_finish_error(anfrage, fehler);
        g_error_free(fehler);
        return;
    }
    auto* bytes = g_bytes_new(seite->bytes.data(), seite->bytes.size());
    GZeiger<GInputStream> strom(g_memory_input_stream_new_from_bytes(bytes));
    auto laenge = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    GZeiger<WebKitURISchemeResponse> antwort(webkit_uri_scheme_response_new(strom.get(), laenge));
    webkit_uri_scheme_response_set_content_type(antwort.get(), seite->mime.c_str());
    SoupMessageHeaders* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (seite->csp) soup_message_headers_append(kopf, "Content-Security-Policy", seite->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(antwort.get(), kopf);
    webkit_uri_scheme_request_finish_with_response(anfrage, antwort.get());
}

void GtkApp::anfrage_ipc(WebKitURISchemeRequest* anfrage) {
    char const* methode = webkit_uri_scheme_request_get_http_method(anfrage);
    SoupMessageHeaders* kopf = webkit_uri_scheme_request_get_http_headers(anfrage);
    auto kopfwert = [kopf](char const* name) -> std::string {
        char const* w = kopf ? soup_message_headers_get_one(kopf, name) : nullptr;
        return w ? w : "";
    };
    if (methode && std::strcmp(methode, "OPTIONS") == 0) {
        antwort_senden(anfrage, 204, "text/plain", "");
        return;
    }
    // The grant: only the main view, showing one of the app's own pages, with
    // exactly the app's origin — checked before anything of the body is read.
    WebKitWebView* von = webkit_uri_scheme_request_get_web_view(anfrage);
    char const* seite = von ? webkit_web_view_get_uri(von) : nullptr;
    bool eigene_seite = seite && g_str_has_prefix(seite, "lorvo://localhost/");
    if (!von || von != sicht_ || !eigene_seite || kopfwert("Origin") != asset_ursprung ||
        !methode || std::strcmp(methode, "POST") != 0) {
        ablehnen(anfrage, 403, "Aufruf nicht erlaubt");
        return;
    }
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(anfrage), G_URI_FLAGS_ENCODED_PATH, nullptr);
    std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    std::string name;
    if (uri) {
        char const* p = g_uri_get_path(uri);
        GText roh{g_uri_unescape_string(p && *p == '/' ? p + 1 : p, nullptr)};
        name = roh.str();
        g_uri_unref(uri);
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

    GInputStream* koerper = webkit_uri_scheme_request_get_http_body(anfrage);
    GZeiger<WebKitURISchemeRequest> halter(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(anfrage)));
    if (!koerper) {
        koerper_gelesen(std::move(halter), std::move(aufruf), {});
        return;
    }
    // Read in large portions: small reads of a big upload cost a main-loop round each.
    struct Lesen {
        GtkApp* app;
        GZeiger<WebKitURISchemeRequest> anfrage;
        Aufruf aufruf;
        GZeiger<GInputStream> quelle;
        std::string daten;
        static void weiter(Lesen* l) {
            g_input_stream_read_bytes_async(l->quelle.get(), 4 << 20, G_PRIORITY_DEFAULT, nullptr, gelesen, l);
        }
        static void gelesen(GObject* quelle, GAsyncResult* res, gpointer p) {
            auto* l = static_cast<Lesen*>(p);
            GError* fehler = nullptr;
            GBytes* stueck = g_input_stream_read_bytes_finish(G_INPUT_STREAM(quelle), res, &fehler);
            if (fehler) {
                std::unique_ptr<Lesen> ende(l);
                ablehnen(l->anfrage.get(), 400, std::string("Anfrage nicht lesbar: ") + fehler->message);
                g_error_free(fehler);
                return;
            }
            gsize n = 0;
            auto const* d = static_cast<char const*>(g_bytes_get_data(stueck, &n));
            if (n > 0) l->daten.append(d, n);
            g_bytes_unref(stueck);
            if (n > 0) return weiter(l);
            std::unique_ptr<Lesen> ende(l);
            l->app->koerper_gelesen(std::move(l->anfrage), std::move(l->aufruf), std::move(l->daten));
        }
    };
    auto* l = new Lesen{this, std::move(halter), std::move(aufruf), GZeiger<GInputStream>(koerper), {}};
    Lesen::weiter(l);
}

void GtkApp::koerper_gelesen(GZeiger<WebKitURISchemeRequest> anfrage, Aufruf aufruf, std::string koerper) {
    auto art = aufruf.kopf["content-type"];
    if (art.rfind("application/json", 0) == 0) {
        auto j = nlohmann::ordered_json::parse(koerper, nullptr, false);
        if (j.is_discarded()) {
            ablehnen(anfrage.get(), 400, "Ungültige Argumente für Befehl " + aufruf.name + ": kein JSON");
            return;
        }
        aufruf.argumente = std::move(j);
    } else {
        aufruf.roh = std::move(koerper);
    }
    std::string name = aufruf.name;
    auto geteilt = std::shared_ptr<WebKitURISchemeRequest>(anfrage.release(), [](WebKitURISchemeRequest* r) {
        g_object_unref(r);
    });
    auto antworten = [this, geteilt](Rueckgabe r) {
        auto fertig = [geteilt, r = std::move(r)] {
            if (auto* j = std::get_if<nlohmann::ordered_json>(&r))
                antwort_senden(geteilt.get(), 200, "application/json", json_text(*j));
            else if (auto* b = std::get_if<Bytes>(&r))
                antwort_senden(geteilt.get(), 200, "application/octet-stream", b->daten);
            else
                ablehnen(geteilt.get(), 400, std::get<Ablehnung>(r).text);
        };
        im_hauptthread(std::move(fertig));
    };
    if (!aufbau_.befehle(*this, std::move(aufruf), antworten)) ablehnen(geteilt.get(), 404, "Befehl " + name + " nicht gefunden");
}

gemeinsam::Status GtkApp::fenster_erstellen(Fensterattribute const& a) {
    attribute_ = a;
    auto* inhalt = webkit_user_content_manager_new();
    char const* ziele[] = {"lorvo://localhost/*", nullptr};
    auto* skript = webkit_user_script_new(eingebettet::bruecke_js, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ziele, nullptr);
    webkit_user_content_manager_add_script(inhalt, skript);
    webkit_user_script_unref(skript);

    sicht_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", kontext_, "user-content-manager",
                                          inhalt, "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                          nullptr));
    g_object_unref(inhalt);
    WebKitSettings* einstellungen = webkit_web_view_get_settings(sicht_);
    // Every window.open must reach the new-window hook instead of being dropped.
    webkit_settings_set_javascript_can_open_windows_automatically(einstellungen, TRUE);

    g_signal_connect(sicht_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType typ,
                                    gpointer p) -> gboolean {
                         auto* app = static_cast<GtkApp*>(p);
                         if (typ != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                             typ != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                             return FALSE;
                         auto* aktion = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(d));
                         std::string adresse = webkit_uri_request_get_uri(webkit_navigation_action_get_request(aktion));
                         if (typ == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                             if (app->attribute_.neues_fenster) app->attribute_.neues_fenster(*app, adresse);
                             webkit_policy_decision_ignore(d);
                             return TRUE;
                         }
                         if (app->attribute_.navigation && !app->attribute_.navigation(*app, adresse)) {
                             webkit_policy_decision_ignore(d);
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     this);
    // window.open comes here without a policy decision: ask the same hook, make no view.
    g_signal_connect(sicht_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* aktion, gpointer p) -> GtkWidget* {
                         auto* app = static_cast<GtkApp*>(p);
                         char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(aktion));
                         if (uri && app->attribute_.neues_fenster) app->attribute_.neues_fenster(*app, uri);
                         return nullptr;
                     }),
                     this);
    g_signal_connect(sicht_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                         // The automation driver closes the view: a close request like any other.
                         auto* app = static_cast<GtkApp*>(p);
                         Laufereignis e;
                         e.art = Laufereignis::Art::schliessen_angefragt;
                         e.fenster = "main";
                         if (!app->aufbau_.ereignisse(*app, e) && app->fenster_) gtk_widget_destroy(app->fenster_);
                     }),
                     this);

    fenster_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* w = GTK_WINDOW(fenster_);
    gtk_window_set_title(w, a.titel.c_str());
    gtk_window_set_default_size(w, a.breite, a.hoehe);
    GdkGeometry geo{};
    geo.min_width = a.min_breite;
    geo.min_height = a.min_hoehe;
    gtk_window_set_geometry_hints(w, nullptr, &geo, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* symbol = eingebettet::symbol()) {
        gtk_window_set_icon(w, symbol);
        g_object_unref(symbol);
    }
    gtk_container_add(GTK_CONTAINER(fenster_), GTK_WIDGET(sicht_));

    g_signal_connect(fenster_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                         auto* app = static_cast<GtkApp*>(p);
                         Laufereignis e;
                         e.art = Laufereignis::Art::schliessen_angefragt;
                         e.fenster = "main";
                         return app->aufbau_.ereignisse(*app, e) ? TRUE : FALSE;
                     }),
                     this);
    g_signal_connect(fenster_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto* app = static_cast<GtkApp*>(p);
                         app->fenster_ = nullptr;
                         app->sicht_ = nullptr;
                         // The last window is gone: the shell asks to end, without a code.
                         app->exit_ohne_code();
                     }),
                     this);
    auto fokus = +[](GtkWidget*, GdkEventFocus* ereignis, gpointer p) -> gboolean {
        auto* app = static_cast<GtkApp*>(p);
        Laufereignis e;
        e.art = Laufereignis::Art::fokus;
        e.fenster = "main";
        e.fokussiert = ereignis->in != 0;
        app->aufbau_.ereignisse(*app, e);
        return FALSE;
    };
    g_signal_connect(fenster_, "focus-in-event", G_CALLBACK(fokus), this);
    g_signal_connect(fenster_, "focus-out-event", G_CALLBACK(fokus), this);

    fenster_obj_ = std::make_unique<GtkFenster>(w);
    std::string ziel = std::string(asset_ursprung) + "/" + a.seite;
    webkit_web_view_load_uri(sicht_, ziel.c_str());
    gtk_widget_show_all(fenster_);
    return gemeinsam::erfolg();
}

void GtkApp::einrichten_netz() {
    std::optional<Pfad> lokal = app_ordner(AppOrdner::lokal);
    std::optional<Pfad> cache = app_ordner(AppOrdner::cache);
    std::string daten = lokal ? (*lokal / std::string(webview_ordner)).string() : std::string();
    std::string zwischen = cache ? (*cache / std::string(webview_ordner)).string() : std::string();
    WebKitWebsiteDataManager* verwalter =
        lokal ? webkit_website_data_manager_new("base-data-directory", daten.c_str(), "base-cache-directory",
                                                zwischen.empty() ? nullptr : zwischen.c_str(), nullptr)
              : webkit_website_data_manager_new_ephemeral();
    kontext_ = webkit_web_context_new_with_website_data_manager(verwalter);
    g_object_unref(verwalter);

    WebKitSecurityManager* sicherheit = webkit_web_context_get_security_manager(kontext_);
    for (char const* schema : {"lorvo", "ipc"}) {
        webkit_security_manager_register_uri_scheme_as_secure(sicherheit, schema);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sicherheit, schema);
    }
    webkit_web_context_register_uri_scheme(
        kontext_, "lorvo",
        [](WebKitURISchemeRequest* r, gpointer p) { static_cast<GtkApp*>(p)->anfrage_asset(r); }, this, nullptr);
    webkit_web_context_register_uri_scheme(
        kontext_, "ipc", [](WebKitURISchemeRequest* r, gpointer p) { static_cast<GtkApp*>(p)->anfrage_ipc(r); },
        this, nullptr);

    if (automation_) {
        webkit_web_context_set_automation_allowed(kontext_, TRUE);
        g_signal_connect(kontext_, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* sitzung, gpointer p) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "lorvo-desktop");
                             webkit_application_info_set_version(info, 0, 1, 5);
                             webkit_automation_session_set_application_info(sitzung, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(sitzung, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                                                  return static_cast<GtkApp*>(p)->sicht_;
                                              }),
                                              p);
                         }),
                         this);
    }
}

int GtkApp::laufen() {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        // Log-off, shutdown and Ctrl+C ask the program to end, like an exit without a code.
        g_unix_signal_add(
            signal,
            [](gpointer p) -> gboolean {
                static_cast<GtkApp*>(p)->exit_ohne_code();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
            auto* app = static_cast<GtkApp*>(p);
            auto status = app->aufbau_.einrichten ? app->aufbau_.einrichten(*app) : gemeinsam::erfolg();
            if (!status) {
                std::fprintf(stderr, "Lorvo-Desktop: Einrichtung fehlgeschlagen: %s\n", status.fehler().c_str());
                std::fflush(stderr);
                _exit(1);
            }
            Laufereignis bereit;
            bereit.art = Laufereignis::Art::bereit;
            app->aufbau_.ereignisse(*app, bereit);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    laeuft_ = true;
    gtk_main();
    return exit_code_;
}

}  // namespace

int starten(int argc, char** argv, Aufbau aufbau) {
    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;

    Einzeln einzeln;
    if (!einzeln.erste_instanz(argc, argv)) return 0;

    // The program takes no arguments of its own beyond --automation; GTK gets none.
    int gtk_argc = 1;
    char** gtk_argv = argv;
    if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
        std::fprintf(stderr, "Lorvo-Desktop konnte nicht starten: keine Anzeige\n");
        return 1;
    }
    g_set_prgname("lorvo-desktop");
    g_set_application_name("Lorvo");

    auto* app = new GtkApp(std::move(aufbau), automation);  // lives until the process ends
    einzeln.hoeren([app](std::vector<std::string> const& argumente, std::string const& cwd) {
        if (app->aufbau_.zweite_instanz) app->aufbau_.zweite_instanz(*app, argumente, cwd);
    });
    app->einrichten_netz();
    int code = app->laufen();
    // Worker threads may still wait on dialogs or the disk: end without joining them.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

}  // namespace schale::gtk
