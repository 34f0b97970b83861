#pragma once
// The window-and-webview shell as the host code sees it. The host talks only to
// this interface; schale/gtk implements it, tests/support has a recording one.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "gemeinsam/pool.h"
#include "aufruf/typen.h"
#include "system/ordner.h"

namespace schale {

using aufruf::Ablehnung;
using aufruf::Aufruf;
using aufruf::Bytes;
using aufruf::json;
using aufruf::Rueckgabe;

using Pfad = std::filesystem::path;

using sys::AppOrdner;
using sys::BekannterOrdner;

// What a system dialog answered: a path, nothing (cancelled) or an error text.
struct Dialogantwort {
    std::optional<Pfad> pfad;
    std::optional<std::string> fehler;
};
// Takes a dialog's answer, once, on the event-loop thread or any other; it must not block.
using Dialogende = std::function<void(Dialogantwort)>;

enum class Dialogart { speichern, ordner };
// The answer to a choice the user made in a dialog of that kind. A choice
// without a local path (a share the system did not mount) is no cancel.
Dialogantwort dialog_wahl(Dialogart art, std::optional<Pfad> lokal);

// What the event loop reports to the run-event handler.
struct Laufereignis {
    enum class Art { bereit, exit_angefragt, schliessen_angefragt, fokus, sonstiges };
    Art art = Art::sonstiges;
    std::optional<int> code;  // exit_angefragt: the exit code, if the request carries one
    std::string fenster;      // schliessen_angefragt, fokus: the window's label
    bool fokussiert = false;  // fokus: gained (true) or lost
};

// Answers true to hold the exit or the close.
using Ereignisbehandler = std::function<bool(class App&, Laufereignis const&)>;

class App;

// The window the set-up creates; hooks run on the event-loop thread.
struct Fensterattribute {
    std::string label;
    std::string seite;  // path of an embedded page, e.g. "app.html"
    std::string titel;
    int breite = 0, hoehe = 0;
    int min_breite = 0, min_hoehe = 0;
    // The address as the shell's URL parser normalised it; true lets the view navigate.
    std::function<bool(App&, std::string const&)> navigation;
    // Asked for every new window; none is ever created.
    std::function<void(App&, std::string const&)> neues_fenster;
};

class Fenster {
public:
    virtual ~Fenster() = default;
    virtual void entminimieren() = 0;
    virtual void zeigen() = 0;
    virtual void fokussieren() = 0;
};

class App : public sys::Orte {
public:
    virtual ~App();

    // Shared state looked up by type; a second registration of a type is ignored.
    template <class T>
    void verwalten(std::shared_ptr<T> wert) {
        std::lock_guard lock(zustand_mutex_);
        zustaende_.try_emplace(std::type_index(typeid(T)), std::move(wert));
    }
    template <class T>
    std::shared_ptr<T> zustand() const {
        std::lock_guard lock(zustand_mutex_);
        auto it = zustaende_.find(std::type_index(typeid(T)));
        if (it == zustaende_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // Sends an event with a JSON payload to every listener of the page.
    virtual void senden(std::string const& ereignis, nlohmann::ordered_json const& nutzlast) = 0;
    // Asks the event loop to end the process with this exit code.
    virtual void beenden(int code) = 0;

    // The application folders (joined with the identifier) and the user's folders.
    std::optional<Pfad> app_ordner(AppOrdner art) const override;
    std::optional<Pfad> bekannter_ordner(BekannterOrdner art) const override;

    virtual Fenster* fenster(std::string_view label) = 0;
    virtual gemeinsam::Status fenster_erstellen(Fensterattribute const& attribute) = 0;

    // System dialogs: they return at once and hand the user's answer to `fertig`
    // later, so no thread waits while a dialog is open.
    virtual void speichern_dialog(std::string const& vorschlag, std::optional<Pfad> const& start,
                                  Dialogende fertig) = 0;
    virtual void ordner_dialog(std::string const& titel, std::optional<Pfad> const& start, Dialogende fertig) = 0;

    // The system's default program for a file, folder or address.
    virtual gemeinsam::Status oeffnen(std::string const& pfad_oder_adresse) = 0;
    // The file manager with this item selected.
    virtual gemeinsam::Status im_dateimanager_zeigen(Pfad const& pfad) = 0;

    // Command tasks run on the workers; dialogs, walks and the move on the blocking pool.
    gemeinsam::Pool& arbeiter() { return arbeiter_; }
    gemeinsam::Pool& blockierend() { return blockierend_; }

    // Runs work on the thread of the event loop (for the at-once commands).
    virtual void im_hauptthread(std::function<void()> arbeit) = 0;

protected:
    App();

private:
    mutable std::mutex zustand_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> zustaende_;
    gemeinsam::Pool arbeiter_;
    gemeinsam::Pool blockierend_;
};

// An embedded page as the asset scheme serves it.
struct Seite {
    std::string schluessel;  // the key that was found, e.g. "/index.html"
    std::string bytes;
    std::string mime;
    std::optional<std::string> csp;  // the policy header, on .html only
};

// What the host hands the shell before it is built.
struct Aufbau {
    std::function<void(App&, std::vector<std::string> const&, std::string const&)> zweite_instanz;
    std::function<gemeinsam::Status(App&)> einrichten;
    // False when the name is not a command; the answer comes once through the callback.
    std::function<bool(App&, Aufruf, std::function<void(Rueckgabe)>)> befehle;
    Ereignisbehandler ereignisse;
    // The asset scheme's lookup and the grant of a command name.
    std::function<std::optional<Seite>(std::string_view pfad)> seite;
    std::function<bool(std::string_view befehl)> erlaubt;
};

// Builds the application and runs its loop; returns the exit code.
using Start = int (*)(int argc, char** argv, Aufbau aufbau);

// Folder of the web view's own storage, inside the local data and cache folders.
inline constexpr std::string_view webview_ordner = "webview";

inline constexpr std::string_view kennung = sys::app_kennung;

}  // namespace schale
