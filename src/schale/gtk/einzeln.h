#pragma once
// One running instance per configuration: a lock file in the configuration
// folder (no session bus needed), whatever the start's environment says, and
// a Unix socket whose folder the lock file names.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "system/handle.h"

namespace schale::gtk {

class Einzeln {
public:
    using Rueckruf =
        std::function<void(std::vector<std::string> const& argumente, std::string const& arbeitsordner)>;

    // Nothing when this process holds the lock and runs; otherwise the exit
    // code it must end with: 0 once it has handed its arguments to the running
    // one (or that one took the connection and never answered), not 0 when it
    // could neither lock nor reach the holder (its line is written).
    std::optional<int> erste_instanz(int argc, char** argv);
    // Starts accepting later starts on the main loop; nothing read there blocks it.
    void hoeren(Rueckruf rueckruf);
    // The quit has begun: no later start is handed to this instance any more,
    // they wait for the lock instead.
    void aufhoeren();
    Einzeln();
    ~Einzeln();
    Einzeln(Einzeln const&) = delete;
    Einzeln& operator=(Einzeln const&) = delete;

    struct Verbindung;

private:
    // Why not, as a line to show, when the lock's socket folder cannot be set up.
    gemeinsam::Status halten();
    void binden();
    void sockel_pruefen();
    void sockel_schliessen();
    void verbindung_annehmen();
    void verbindung_ende(Verbindung* v, bool vollstaendig);

    sys::Handle konfig_;       // the folder the lock guards
    std::string sperr_pfad_;   // for the diagnostics
    sys::Handle sperre_;
    sys::Handle ordner_;       // the socket's folder, held open: its names are taken below it
    std::string ordner_pfad_;  // what the lock file says
    sys::Handle sockel_;
    std::uint64_t sockel_geraet_ = 0;  // the bound socket's file, to notice it removed or replaced
    std::uint64_t sockel_inode_ = 0;
    unsigned quelle_ = 0;
    sys::Handle klopfen_;  // watches the lock file: a later start opens it
    unsigned klopf_quelle_ = 0;
    bool beendet_ = false;
    Rueckruf rueckruf_;
    std::list<std::unique_ptr<Verbindung>> verbindungen_;
};

}  // namespace schale::gtk
