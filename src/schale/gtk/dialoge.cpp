// The system's save and folder dialogs. Both return at once; the answer comes
// from the dialog's response on the event loop, so no thread waits for the user.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "schale/gtk/app.h"

namespace schale::gtk {

void GtkApp::speichern_dialog(std::string const& vorschlag, std::optional<Pfad> const& start, Dialogende fertig) {
    // No title and no owner window: several hand-overs may each have their own dialog.
    dialog(GTK_FILE_CHOOSER_ACTION_SAVE, std::nullopt, vorschlag, start, std::move(fertig));
}

void GtkApp::ordner_dialog(std::string const& titel, std::optional<Pfad> const& start, Dialogende fertig) {
    dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, titel, "", start, std::move(fertig));
}

void GtkApp::dialog(GtkFileChooserAction art, std::optional<std::string> const& titel, std::string const& vorschlag,
                    std::optional<Pfad> const& start, Dialogende fertig) {
    if (automation_) {
        // Tests answer the dialogs; only ever in automation mode.
        if (char const* antwort = std::getenv("LORVO_TEST_DIALOG")) {
            if (std::strcmp(antwort, "abbrechen") == 0) return fertig({});
            return fertig({Pfad(antwort), std::nullopt});
        }
    }
    im_hauptthread([this, art, titel, vorschlag, start, fertig = std::move(fertig)]() mutable {
        bool speichern = art == GTK_FILE_CHOOSER_ACTION_SAVE;
        GtkWindow* besitzer = !speichern && fenster_ ? GTK_WINDOW(fenster_) : nullptr;
        // Owned by its response, which lets it go.
        GtkFileChooserNative* d =
            gtk_file_chooser_native_new(titel ? titel->c_str() : nullptr, besitzer, art, nullptr, nullptr);
        auto* w = GTK_FILE_CHOOSER(d);
        if (speichern) {
            gtk_file_chooser_set_do_overwrite_confirmation(w, TRUE);
            if (!vorschlag.empty()) gtk_file_chooser_set_current_name(w, vorschlag.c_str());
        }
        if (start) gtk_file_chooser_set_current_folder(w, start->c_str());
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), besitzer ? TRUE : FALSE);
        g_signal_connect_data(
            d, "response",
            G_CALLBACK(+[](GtkNativeDialog* dlg, gint antwort, gpointer p) {
                // The reference its creation gave, let go once it has answered.
                GZeiger<GtkNativeDialog> eigen(dlg);
                auto& ende = *static_cast<Dialogende*>(p);
                Dialogantwort a;
                if (antwort == GTK_RESPONSE_ACCEPT) {
                    auto* w = GTK_FILE_CHOOSER(dlg);
                    GText name(gtk_file_chooser_get_filename(w));
                    auto art = gtk_file_chooser_get_action(w) == GTK_FILE_CHOOSER_ACTION_SAVE ? Dialogart::speichern
                                                                                              : Dialogart::ordner;
                    a = dialog_wahl(art, name ? std::optional<Pfad>(Pfad(name.get())) : std::nullopt);
                }
                if (ende) std::exchange(ende, nullptr)(std::move(a));
            }),
            new Dialogende(std::move(fertig)), [](gpointer p, GClosure*) { delete static_cast<Dialogende*>(p); },
            G_CONNECT_DEFAULT);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    });
}

}  // namespace schale::gtk
