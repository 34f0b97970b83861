#pragma once
// One running instance per user: a lock file in the configuration folder and
// one in the data folder (no session bus needed), whatever the start's
// environment says, and a Unix socket whose folder the lock files name.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "system/handle.h"

namespace schale::gtk {

class Einzeln {
public:
    using Rueckruf =
        std::function<void(std::vector<std::string> const& argumente, std::string const& arbeitsordner)>;

    // Nothing when this process holds the locks and runs; otherwise the exit
    // code it must end with: 0 once it has handed its arguments to the running
    // one (or that one took the connection and never answered), not 0 when it
    // could neither lock nor reach the holder (its line is written). Once it
    // holds the locks, later starts are answered on a thread of their own.
    std::optional<int> erste_instanz(int argc, char** argv);
    // Hands the starts taken so far and all later ones to `rueckruf` on the main loop.
    void hoeren(Rueckruf rueckruf);
    // The quit has begun: no later start is handed to this instance any more,
    // they wait for the lock instead.
    void aufhoeren();
    Einzeln();
    ~Einzeln();
    Einzeln(Einzeln const&) = delete;
    Einzeln& operator=(Einzeln const&) = delete;

private:
    struct Sperre {
        std::string ordner_pfad;  // for the diagnostics and the socket's fallback folder
        sys::Handle ordner;       // the folder the lock guards
        sys::Handle datei;        // the lock file, held locked
        std::string pfad() const;
    };
    struct Verbindung;

    // False when a lock file's name has moved on meanwhile; why not, as a
    // line to show, when the socket's folder or its watch cannot be set up.
    gemeinsam::Ergebnis<bool> halten();
    void faden();
    void pruefen();
    void binden();
    void sockel_pruefen();
    void sockel_schliessen();
    void verbindungen_annehmen();
    void zustellen(std::string daten);

    std::vector<Sperre> sperren_;
    std::string inhalt_;       // what the lock files say: the socket's folder
    sys::Handle ordner_;       // the socket's folder, held open: its names are taken below it
    std::string ordner_pfad_;  // what the lock files say
    sys::Handle sockel_;
    std::uint64_t sockel_geraet_ = 0;  // the bound socket's file, to notice it removed or replaced
    std::uint64_t sockel_inode_ = 0;
    sys::Handle beobachtung_;  // the lock files' openings (a later start knocks) and their folders' names
    sys::Handle wecker_;
    std::thread faden_;  // owns everything above once it runs
    std::list<std::unique_ptr<Verbindung>> verbindungen_;
    std::mutex antwort_;  // orders answering a start against the quit
    std::atomic<bool> beendet_{false};
    std::atomic<bool> halt_{false};
    // On the main loop only.
    bool hoert_ = false;
    Rueckruf rueckruf_;
    std::vector<std::string> wartend_;
};

}  // namespace schale::gtk
