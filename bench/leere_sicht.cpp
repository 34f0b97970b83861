// A bare WebKitGTK window showing app.html from memory: the limit of start to
// first paint on this machine. Prints the epoch milliseconds of the first
// contentful paint and waits to be ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "lib/kontext.h"

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    auto kontext = lib::kontext_bauen();
    auto seite = lib::seite_liefern(kontext, "app.html");
    GtkWidget* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(fenster), 1280, 840);
    auto* sicht = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(webkit_web_context_new_ephemeral()));
    gtk_container_add(GTK_CONTAINER(fenster), GTK_WIDGET(sicht));
    g_signal_connect(sicht, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                         if (e != WEBKIT_LOAD_FINISHED) return;
                         g_timeout_add(50, [](gpointer p) -> gboolean {
                             webkit_web_view_evaluate_javascript(
                                 WEBKIT_WEB_VIEW(p),
                                 "(() => { const f = performance.getEntriesByType('paint')"
                                 ".find(e => e.name === 'first-contentful-paint');"
                                 " return f ? performance.timeOrigin + f.startTime : 0; })()",
                                 -1, nullptr, nullptr, nullptr,
                                 [](GObject* o, GAsyncResult* r, gpointer) {
                                     JSCValue* w = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
                                     double t = w ? jsc_value_to_double(w) : 0;
                                     if (t > 0) {
                                         std::printf("%.1f\n", t);
                                         std::fflush(stdout);
                                     }
                                     return;
                                 },
                                 nullptr);
                             return G_SOURCE_CONTINUE;
                         }, v);
                     }),
                     nullptr);
    webkit_web_view_load_html(sicht, seite->bytes.c_str(), "about:blank");
    gtk_widget_show_all(fenster);
    gtk_main();
    return 0;
}
