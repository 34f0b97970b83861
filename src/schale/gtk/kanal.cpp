// The host's end of the web-process extension's byte channel: commands from the
// main view's own page, answered through the same command handler; raw bytes
// go back as a memfd sealed against every change.
#include "schale/gtk/erweiterung/kanal.h"

#include <gio/gunixfdlist.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "aufruf/aufruf.h"
#include "schale/gewaehrt.h"
#include "schale/gtk/app.h"
#include "system/siegel.h"

namespace schale::gtk {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> erweiterung_ordner() {
    std::error_code f;
    fs::path programm = fs::read_symlink("/proc/self/exe", f);
    if (!f) {
        fs::path daneben = programm.parent_path() / kanal::ordner_neben_programm;
        if (fs::is_regular_file(daneben / kanal::datei, f)) return daneben.string();
    }
    fs::path installiert(LORVO_ERWEITERUNG_ORDNER);
    if (fs::is_regular_file(installiert / kanal::datei, f)) return installiert.string();
    return std::nullopt;
}

// The bytes in a memfd that neither side can change any more.
std::shared_ptr<sys::Handle> versiegelt(std::string const& daten, std::string& fehler) {
    auto fd = sys::versiegelt("lorvo-antwort", daten);
    if (!fd) {
        fehler = std::string("Antwort nicht übertragbar: ") + std::strerror(fd.os());
        return nullptr;
    }
    return std::make_shared<sys::Handle>(std::move(*fd));
}

// Bytes already sealed in shared memory go on as they are, on a descriptor of their own.
std::shared_ptr<sys::Handle> weitergeben(aufruf::Speicherdatei const& datei, std::string& fehler) {
    auto fd = sys::doppeln(datei.fd());
    if (!fd) {
        fehler = std::string("Antwort nicht übertragbar: ") + std::strerror(fd.os());
        return nullptr;
    }
    return std::make_shared<sys::Handle>(std::move(*fd));
}

void antworten(WebKitUserMessage* frage, std::uint32_t art, std::string const& text, std::shared_ptr<sys::Handle> fd) {
    GUnixFDList* liste = nullptr;
    if (fd) {
        int roh = fd->abgeben();
        liste = g_unix_fd_list_new_from_array(&roh, 1);  // takes the descriptor
    }
    WebKitUserMessage* antwort = webkit_user_message_new_with_fd_list(
        kanal::antwort_name, g_variant_new(kanal::antwort_typ, art, text.c_str()), liste);
    webkit_user_message_send_reply(frage, antwort);
    if (liste) g_object_unref(liste);
}

}  // namespace

void GtkApp::erweiterung_laden() {
    // Without the extension the bridge keeps to the command scheme alone.
    if (auto ordner = erweiterung_ordner())
        webkit_web_context_set_web_extensions_directory(kontext_, ordner->c_str());
}

void GtkApp::kanal_einrichten() {
    g_signal_connect(sicht_, "user-message-received",
                     G_CALLBACK(+[](WebKitWebView* von, WebKitUserMessage* m, gpointer p) -> gboolean {
                         return static_cast<GtkApp*>(p)->nachricht(von, m) ? TRUE : FALSE;
                     }),
                     this);
}

bool GtkApp::nachricht(WebKitWebView* von, WebKitUserMessage* m) {
    if (g_strcmp0(webkit_user_message_get_name(m), kanal::befehl_name) != 0) return false;
    // The grant of the command scheme: the main view, showing one of the app's own pages.
    char const* seite = von ? webkit_web_view_get_uri(von) : nullptr;
    GVariant* werte = webkit_user_message_get_parameters(m);
    if (!eigene_seite_gewaehrt(von, sicht_, seite) || !werte ||
        !g_variant_is_of_type(werte, G_VARIANT_TYPE(kanal::befehl_typ))) {
        antworten(m, kanal::art_abgelehnt, "Aufruf nicht erlaubt", nullptr);
        return true;
    }
    // Read in place: the arguments are copied only once they are known to fit the cap.
    GVariant* n = g_variant_get_child_value(werte, 0);
    GVariant* a = g_variant_get_child_value(werte, 1);
    Aufruf aufruf;
    aufruf.name = g_variant_get_string(n, nullptr);
    gsize laenge = 0;
    char const* argumente = g_variant_get_string(a, &laenge);
    auto ende = [&](std::string const& text) {
        g_variant_unref(n);
        g_variant_unref(a);
        if (!text.empty()) antworten(m, kanal::art_abgelehnt, text, nullptr);
        return true;
    };
    if (!aufbau_.erlaubt || !aufbau_.erlaubt(aufruf.name)) return ende("Befehl " + aufruf.name + " nicht gefunden");
    if (laenge > aufruf::max_json_bytes) return ende(aufruf::json_zu_gross(aufruf.name));
    // Counted like every other body until the command has read it.
    auto platz = stuecke_.ganz_beginnen(laenge);
    if (!platz) return ende(platz.fehler());
    if (laenge) std::memcpy(platz->ziel, argumente, laenge);
    auto koerper = Stuecklager::ganz_fertig(std::move(*platz), laenge).abgeben();
    ende("");
    aufruf.kopf = {
        {"content-type", "application/json"}, {"origin", asset_ursprung}, {"x-lorvo-bruecke", "1"}};

    auto frage = std::shared_ptr<WebKitUserMessage>(WEBKIT_USER_MESSAGE(g_object_ref(m)),
                                                    [](WebKitUserMessage* x) { g_object_unref(x); });
    Antwortweg weg = [this, frage](Rueckgabe r, int) {
        // The copy into the memfd runs on the answering thread, not on the main loop.
        std::uint32_t art = kanal::art_abgelehnt;
        std::string text;
        std::shared_ptr<sys::Handle> fd;
        if (auto* j = std::get_if<nlohmann::ordered_json>(&r)) {
            art = kanal::art_json;
            text = json_text(*j);
        } else if (auto* b = std::get_if<Bytes>(&r)) {
            fd = b->datei ? weitergeben(*b->datei, text) : versiegelt(b->daten, text);
            if (fd) art = kanal::art_bytes;
        } else {
            text = std::get<Ablehnung>(r).text;
        }
        im_hauptthread([frage, art, text = std::move(text), fd] { antworten(frage.get(), art, text, fd); });
    };
    koerper_gelesen(std::move(weg), std::move(aufruf), std::move(koerper));
    return true;
}

}  // namespace schale::gtk
