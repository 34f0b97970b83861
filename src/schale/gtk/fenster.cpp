// The window `main` with its web view and navigation hooks.
#include <string>

#include "schale/gewaehrt.h"
#include "schale/gtk/app.h"
#include "schale/gtk/eingebettet.h"
#include "schale/gtk/erweiterung/kanal.h"

namespace schale::gtk {

gemeinsam::Status GtkApp::fenster_erstellen(Fensterattribute const& a) {
    attribute_ = a;
    GZeiger<WebKitUserContentManager> inhalt(webkit_user_content_manager_new());
    char const* ziele[] = {eigene_seiten_muster, nullptr};
    GZeiger<WebKitUserScript> skript(
        webkit_user_script_new(eingebettet::bruecke_js, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ziele, nullptr));
    webkit_user_content_manager_add_script(inhalt.get(), skript.get());
    GZeiger<WebKitUserScript> empfaenger(webkit_user_script_new_for_world(
        zustell_empfaenger, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        zustell_welt, ziele, nullptr));
    webkit_user_content_manager_add_script(inhalt.get(), empfaenger.get());

    // The view is a widget: the window it goes into takes it.
    sicht_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", kontext_,
                                          "user-content-manager", inhalt.get(), "is-controlled-by-automation",
                                          automation_ ? TRUE : FALSE, nullptr));
    kanal_einrichten();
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
    // A navigation to a port the engine blocks never asks for a policy decision;
    // the extension names its address, and the same hook decides on it. It
    // counts only while the main view shows one of the app's own pages, and the
    // extension names only a refusal it knows to be the main frame's: a frame's
    // navigation never leaves the window.
    g_signal_connect(sicht_, "user-message-received",
                     G_CALLBACK(+[](WebKitWebView* von, WebKitUserMessage* m, gpointer p) -> gboolean {
                         auto* app = static_cast<GtkApp*>(p);
                         if (g_strcmp0(webkit_user_message_get_name(m), kanal::gesperrt_name) != 0) return FALSE;
                         GVariant* werte = webkit_user_message_get_parameters(m);
                         if (eigene_seite_gewaehrt(von, app->sicht_, webkit_web_view_get_uri(von)) && werte &&
                             g_variant_is_of_type(werte, G_VARIANT_TYPE(kanal::gesperrt_typ)) &&
                             app->attribute_.navigation) {
                             char const* adresse = nullptr;
                             g_variant_get(werte, "(&s)", &adresse);
                             (void)app->attribute_.navigation(*app, adresse);
                         }
                         return TRUE;
                     }),
                     this);
    // The view's close signal is not heeded: a page's window.close() must not end the
    // app. The automation driver needs it neither; it ends the program itself when
    // its session closes.

    fenster_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* w = GTK_WINDOW(fenster_);
    gtk_window_set_title(w, a.titel.c_str());
    gtk_window_set_default_size(w, a.breite, a.hoehe);
    GdkGeometry geo{};
    geo.min_width = a.min_breite;
    geo.min_height = a.min_hoehe;
    gtk_window_set_geometry_hints(w, nullptr, &geo, GDK_HINT_MIN_SIZE);
    if (auto symbol = eingebettet::symbol()) gtk_window_set_icon(w, symbol.get());
    gtk_container_add(GTK_CONTAINER(fenster_), GTK_WIDGET(sicht_));

    g_signal_connect(fenster_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                         auto* app = static_cast<GtkApp*>(p);
                         if (app->quit_begonnen) app->quit_begonnen();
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

}  // namespace schale::gtk
