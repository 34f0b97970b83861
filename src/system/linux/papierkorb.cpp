#include "system/papierkorb.h"

#include <gio/gio.h>

#include <string>

namespace sys {

gemeinsam::Status in_papierkorb(std::filesystem::path const& pfad) {
    GFile* datei = g_file_new_for_path(pfad.c_str());
    GError* fehler = nullptr;
    // The freedesktop trash: the home trash, or the one at the top of the
    // item's mount; GIO refuses rather than deleting where neither works.
    gboolean ok = g_file_trash(datei, nullptr, &fehler);
    g_object_unref(datei);
    if (ok) return gemeinsam::erfolg();
    std::string text = "Papierkorb: ";
    text += fehler ? fehler->message : "unbekannter Fehler";
    if (fehler) g_error_free(fehler);
    return gemeinsam::fehlschlag(text);
}

}  // namespace sys
