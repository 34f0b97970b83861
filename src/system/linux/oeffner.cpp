/*
 * Opens paths and addresses with the desktop's default program through GIO, and shows an item in
 * the file manager. `oeffnen` treats its argument as an address only when it has a URI scheme.
 * Otherwise `als_datei_uri` makes it an absolute file URI, and `uri_oeffnen` launches that.
 * `im_dateimanager_zeigen` asks the session bus's FileManager1 service to show the item. When that
 * fails, it opens the item's parent folder instead. Every GError goes through `fehler_text`, which
 * turns its message, or a fixed text, into the failure.
 */
#include "system/oeffner.h"

#include <gio/gio.h>

#include <memory>

#include "gemeinsam/datei.h"
#include "gemeinsam/gbesitz.h"

namespace sys {
namespace {

using gemeinsam::GText;
using gemeinsam::GZeiger;

gemeinsam::Fehlschlag fehler_text(GError* roh, char const* ersatz) {
    GZeiger<GError> e(roh);
    // Uses `ersatz` when the call set no error or the error has no message.
    return gemeinsam::fehlschlag(e && e->message ? e->message : ersatz);
}

// A path becomes a file URI; relative paths are taken from the working folder.
gemeinsam::Ergebnis<std::string> als_datei_uri(std::filesystem::path const& pfad) {
    std::error_code ec;
    // A relative path is resolved against the current working folder. A failure here becomes an OS
    // failure with its error code.
    auto absolut = std::filesystem::absolute(pfad, ec);
    if (ec) return gemeinsam::os_fehlschlag(gemeinsam::os_nummer(ec), ec.message());
    GError* roh = nullptr;
    GText uri(g_filename_to_uri(absolut.c_str(), nullptr, &roh));
    if (!uri) return fehler_text(roh, "Pfad lässt sich nicht als Adresse schreiben");
    return std::string(uri.get());
}

gemeinsam::Status uri_oeffnen(std::string const& uri) {
    GError* roh = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &roh))
        return fehler_text(roh, "Kein Programm zum Öffnen gefunden");
    return gemeinsam::erfolg();
}

}  // namespace

gemeinsam::Status oeffnen(std::string const& pfad_oder_adresse) {
    // An absolute path is never read as an address, even with a colon in it.
    bool ist_adresse = !pfad_oder_adresse.empty() && pfad_oder_adresse[0] != '/' &&
                       g_uri_peek_scheme(pfad_oder_adresse.c_str()) != nullptr;
    // For example, "mailto:x" is handed over as it is, while "notiz.txt" and "/tmp/a:b" become
    // file URIs.
    if (ist_adresse) return uri_oeffnen(pfad_oder_adresse);
    auto uri = als_datei_uri(pfad_oder_adresse);
    if (!uri) return uri.fehlschlag();
    return uri_oeffnen(*uri);
}

gemeinsam::Status im_dateimanager_zeigen(std::filesystem::path const& pfad) {
    auto uri = als_datei_uri(pfad);
    if (!uri) return uri.fehlschlag();

    GError* roh = nullptr;
    GZeiger<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &roh));
    if (bus) {
        char const* uris[] = {uri->c_str(), nullptr};
        GZeiger<GVariant> antwort(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &roh));
        // Only whether an answer came counts; its content is not read.
        if (antwort) return gemeinsam::erfolg();
    }
    // No session bus or no file manager on it.
    GZeiger<GError>{roh};
    // For example, "/home/a/b.txt" opens "/home/a", which is where the item lies.
    auto eltern = std::filesystem::absolute(pfad).parent_path();
    return oeffnen(eltern.string());
}

}  // namespace sys
