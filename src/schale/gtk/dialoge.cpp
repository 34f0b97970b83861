// The system's save and folder dialogs.
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>

#include "schale/gtk/app.h"

namespace schale::gtk {

Dialogantwort GtkApp::speichern_dialog(std::string const& vorschlag, std::optional<Pfad> const& start) {
    return dialog(GTK_FILE_CHOOSER_ACTION_SAVE, "Speichern", vorschlag, start);
}

Dialogantwort GtkApp::ordner_dialog(std::string const& titel, std::optional<Pfad> const& start) {
    return dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, titel, "", start);
}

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
                    if (name.p) a.pfad = Pfad(name.p);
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

}  // namespace schale::gtk
