#pragma once
// The GTK application object shared by the shell's parts: window, dialogs,
// schemes and grant, event delivery, automation.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "gemeinsam/json.h"
#include "schale/gtk/besitz.h"
#include "schale/schale.h"
#include "schale/stuecke.h"
#include "schale/ursprung.h"

namespace schale::gtk {

// Host events are evaluated in a script world of the bridge's own. Its receiver,
// injected into the app's pages only, hands each event to the page's bridge as
// a DOM event holding the JSON text.
inline constexpr char zustell_welt[] = "lorvo-zustellung";
inline constexpr char zustell_empfaenger[] = R"JS(
window.__lorvoZustellen = function (ereignis, nutzlast) {
  window.dispatchEvent(new CustomEvent("lorvo-schale-zustellung", { detail: JSON.stringify([ereignis, nutzlast]) }));
};
)JS";

// Where a command's answer goes: the scheme request or the extension's channel.
// Callable from any thread; the status only matters to the scheme.
using Antwortweg = std::function<void(Rueckgabe, int status)>;

// The host's own writer: answers and events may carry page values, and it
// walks them without recursion.
inline std::string json_text(nlohmann::ordered_json const& j) { return gemeinsam::json_kompakt(j); }

class GtkFenster final : public Fenster {
public:
    explicit GtkFenster(GtkWindow* w) : w_(w) {}
    void entminimieren() override { gtk_window_deiconify(w_); }
    void zeigen() override { gtk_widget_show_all(GTK_WIDGET(w_)); }
    void fokussieren() override { gtk_window_present_with_time(w_, GDK_CURRENT_TIME); }

private:
    GtkWindow* w_;
};

// stuecke.cpp: the limits of chunked uploads (a test may shorten the age under automation).
Stuecklager::Grenzen stueck_grenzen(bool automation);

class GtkApp final : public App {
public:
    GtkApp(Aufbau aufbau, bool automation)
        : aufbau_(std::move(aufbau)), automation_(automation), stuecke_(stueck_grenzen(automation)) {}

    // schemata.cpp: the web context with both schemes; automation.cpp: the driver's hooks.
    void einrichten_netz();
    // kanal.cpp: the web-process extension and its byte channel on the main view.
    void erweiterung_laden();
    void kanal_einrichten();
    void automation_einrichten();
    // start.cpp
    int laufen();

    // ereignisse.cpp
    void senden(std::string const& ereignis, nlohmann::ordered_json const& nutzlast) override;

    void beenden(int code) override;
    void exit_ohne_code();

    Fenster* fenster(std::string_view label) override {
        if (label == "main" && fenster_) return fenster_obj_.get();
        return nullptr;
    }
    // fenster.cpp
    gemeinsam::Status fenster_erstellen(Fensterattribute const& a) override;

    // dialoge.cpp
    void speichern_dialog(std::string const& vorschlag, std::optional<Pfad> const& start,
                          Dialogende fertig) override;
    void ordner_dialog(std::string const& titel, std::optional<Pfad> const& start, Dialogende fertig) override;

    gemeinsam::Status oeffnen(std::string const& ziel) override;
    gemeinsam::Status im_dateimanager_zeigen(Pfad const& pfad) override;

    void im_hauptthread(std::function<void()> arbeit) override;

    Aufbau aufbau_;
    bool automation_;
    // Called on the loop when an exit or a window's close is requested.
    std::function<void()> quit_begonnen;
    WebKitWebContext* kontext_ = nullptr;
    GtkWidget* fenster_ = nullptr;
    WebKitWebView* sicht_ = nullptr;
    std::unique_ptr<GtkFenster> fenster_obj_;
    Fensterattribute attribute_;
    int exit_code_ = 0;
    bool laeuft_ = false;
    // Uploads in chunks, on the main loop; the sweep runs while any is open.
    Stuecklager stuecke_;
    bool stuecke_uhr_ = false;
    // Byte answers of the command scheme whose later pieces the page has yet
    // to fetch, on the main loop; the sweep runs while any is held.
    struct Bereit {
        std::shared_ptr<Bytes const> bytes;
        std::uint64_t anzahl;
        std::vector<bool> geholt;  // by piece; the first goes with the answer
        std::uint64_t offen;       // pieces not yet fetched
        gint64 zuletzt;
    };
    std::map<std::string, Bereit> teile_;
    bool teile_uhr_ = false;

private:
    void ende(int code) {
        exit_code_ = code;
        if (laeuft_) gtk_main_quit();
    }
    void dialog(GtkFileChooserAction art, std::optional<std::string> const& titel, std::string const& vorschlag,
                std::optional<Pfad> const& start, Dialogende fertig);
    void anfrage_ipc(WebKitURISchemeRequest* anfrage);
    void anfrage_asset(WebKitURISchemeRequest* anfrage);
    void koerper_gelesen(Antwortweg weg, Aufruf aufruf, aufruf::Koerper koerper);
    Antwortweg anfrage_weg(GZeiger<WebKitURISchemeRequest> anfrage);
    bool nachricht(WebKitWebView* von, WebKitUserMessage* nachricht);
    bool schreiben_nachricht(WebKitWebView* von, WebKitUserMessage* nachricht);
    Antwortweg kanal_weg(WebKitUserMessage* frage);
    // stuecke.cpp: a raw body that comes in chunks.
    void stueck_annehmen(WebKitURISchemeRequest* anfrage, Aufruf aufruf);
    // teile.cpp: a byte answer, in pieces when it is large, and a later piece of one.
    void teile_senden(WebKitURISchemeRequest* anfrage, Bytes bytes);
    void teil_senden(WebKitURISchemeRequest* anfrage, std::string_view wert);
    void teil_antworten(WebKitURISchemeRequest* anfrage, std::shared_ptr<Bytes const> bytes, std::uint64_t index,
                        char const* kopf);
    void teile_uhr_stellen();
};

// The largest byte answer the command scheme carries (in pieces); larger
// ones only go through the extension's channel.
inline constexpr std::size_t teile_hoechstens = 16 << 20;

// The scheme's answers, shared by the parts that finish requests.
void antwort_senden(WebKitURISchemeRequest* anfrage, int status, std::string const& art, std::string daten);
void antwort_senden(WebKitURISchemeRequest* anfrage, std::shared_ptr<aufruf::Speicherdatei const> datei);
void ablehnen(WebKitURISchemeRequest* anfrage, int status, std::string const& text);
// `teile` is the value of x-lorvo-teile for a first piece, else null.
void bytes_senden(WebKitURISchemeRequest* anfrage, int status, std::string const& art, GZeiger<GBytes> bytes,
                  char const* teile = nullptr);

}  // namespace schale::gtk
