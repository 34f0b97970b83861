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
#include "schale/kanalkopf.h"
#include "system/siegel.h"
#include "system/zwischendatei.h"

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
    GZeiger<GUnixFDList> liste;
    if (fd) {
        int roh = fd->abgeben();
        liste.reset(g_unix_fd_list_new_from_array(&roh, 1));  // takes the descriptor
    }
    // Floating, and so is its parameter: the reply takes the message, the message the parameter.
    WebKitUserMessage* antwort = webkit_user_message_new_with_fd_list(
        kanal::antwort_name, g_variant_new(kanal::antwort_typ, art, text.c_str()), liste.get());
    webkit_user_message_send_reply(frage, antwort);
}

// The web process holds back what the host would refuse as uploads anyway.
static_assert(kanal::Schreibfenster::einer == Stuecklager::Grenzen{}.gesamt &&
              kanal::Schreibfenster::alle == Stuecklager::Grenzen{}.alle &&
              kanal::Schreibfenster::stueck == Stuecklager::Grenzen{}.stueck &&
              kanal::Schreibfenster::offen == Stuecklager::Grenzen{}.offen);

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

Antwortweg GtkApp::kanal_weg(WebKitUserMessage* m) {
    std::shared_ptr<WebKitUserMessage> frage = festhalten(m);
    return [this, frage](Rueckgabe r, int) {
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
}

// A raw body the page's bridge handed the web process: the sealed memfd is the
// body the command reads, without a copy, counted like an upload; from here on
// it goes the command scheme's way.
bool GtkApp::schreiben_nachricht(WebKitWebView* von, WebKitUserMessage* m) {
    char const* seite = von ? webkit_web_view_get_uri(von) : nullptr;
    GVariant* werte = webkit_user_message_get_parameters(m);
    if (!eigene_seite_gewaehrt(von, sicht_, seite) || !werte ||
        !g_variant_is_of_type(werte, G_VARIANT_TYPE(kanal::schreiben_typ))) {
        antworten(m, kanal::art_abgelehnt, "Aufruf nicht erlaubt", nullptr);
        return true;
    }
    char const* name = nullptr;
    char const* kopf_text = nullptr;
    g_variant_get(werte, "(&s&s)", &name, &kopf_text);
    Aufruf aufruf;
    aufruf.name = name;
    auto ablehnen = [&](std::string const& text) {
        antworten(m, kanal::art_abgelehnt, text, nullptr);
        return true;
    };
    if (!aufbau_.erlaubt || !aufbau_.erlaubt(aufruf.name))
        return ablehnen("Befehl " + aufruf.name + " nicht gefunden");
    auto kopf = kanalkopf_lesen(kopf_text);
    if (!kopf) return ablehnen("Anfrage nicht lesbar: Kopfzeilen");
    GUnixFDList* liste = webkit_user_message_get_fd_list(m);
    sys::Handle fd(liste && g_unix_fd_list_get_length(liste) == 1 ? g_unix_fd_list_get(liste, 0, nullptr)
                                                                  : -1);
    if (!fd) return ablehnen("Anfrage ohne Bytes");
    auto datei = sys::Zwischendatei::uebernehmen(std::move(fd));
    if (!datei) return ablehnen("Anfrage nicht versiegelt");
    auto koerper = stuecke_.versiegelt_annehmen(std::move(datei->datei), datei->groesse);
    if (!koerper) return ablehnen(koerper.fehler());
    aufruf.kopf = std::move(*kopf);
    aufruf.kopf["content-type"] = "application/octet-stream";
    aufruf.kopf["origin"] = asset_ursprung;
    aufruf.kopf["x-lorvo-bruecke"] = "1";
    koerper_gelesen(kanal_weg(m), std::move(aufruf), std::move(*koerper).abgeben());
    return true;
}

bool GtkApp::nachricht(WebKitWebView* von, WebKitUserMessage* m) {
    if (g_strcmp0(webkit_user_message_get_name(m), kanal::schreiben_name) == 0)
        return schreiben_nachricht(von, m);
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
    GZeiger<GVariant> n(g_variant_get_child_value(werte, 0));
    GZeiger<GVariant> a(g_variant_get_child_value(werte, 1));
    Aufruf aufruf;
    aufruf.name = g_variant_get_string(n.get(), nullptr);
    gsize laenge = 0;
    char const* argumente = g_variant_get_string(a.get(), &laenge);
    auto ende = [&](std::string const& text) {
        n.reset();
        a.reset();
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

    koerper_gelesen(kanal_weg(m), std::move(aufruf), std::move(koerper));
    return true;
}

}  // namespace schale::gtk
