// Start-up of the GTK 3 / WebKitGTK 4.1 shell and its main loop.
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "schale/gtk/app.h"
#include "schale/gtk/einzeln.h"
#include "schale/gtk/gtk.h"
#include "system/oeffner.h"

namespace schale::gtk {

void GtkApp::beenden(int code) {
    im_hauptthread([this, code] {
        if (quit_begonnen) quit_begonnen();
        Laufereignis e;
        e.art = Laufereignis::Art::exit_angefragt;
        e.code = code;
        if (!aufbau_.ereignisse(*this, e)) ende(code);
    });
}

void GtkApp::exit_ohne_code() {
    if (quit_begonnen) quit_begonnen();
    Laufereignis e;
    e.art = Laufereignis::Art::exit_angefragt;
    if (!aufbau_.ereignisse(*this, e)) ende(0);
}

gemeinsam::Status GtkApp::oeffnen(std::string const& ziel) { return sys::oeffnen(ziel); }
gemeinsam::Status GtkApp::im_dateimanager_zeigen(Pfad const& pfad) { return sys::im_dateimanager_zeigen(pfad); }

void GtkApp::im_hauptthread(std::function<void()> arbeit) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(arbeit)),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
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

int starten(int argc, char** argv, Aufbau aufbau) {
    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;

    // Before anything of the configuration or data is read or written.
    Einzeln einzeln;
    if (auto code = einzeln.erste_instanz(argc, argv)) return *code;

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
    // Every exit or close request ends the process soon (held only for the
    // page's answer): a later start then waits for the lock and runs itself.
    app->quit_begonnen = [&einzeln] { einzeln.aufhoeren(); };
    app->einrichten_netz();
    int code = app->laufen();
    // Worker threads may still wait on dialogs or the disk: end without joining them.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

}  // namespace schale::gtk
