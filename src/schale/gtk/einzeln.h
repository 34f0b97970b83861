#pragma once
// One running instance per user: a lock file and a Unix socket in the
// user's runtime folder (no session bus needed), or in the configuration
// folder when the runtime folder cannot be trusted.
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace schale::gtk {

class Einzeln {
public:
    using Rueckruf =
        std::function<void(std::vector<std::string> const& argumente, std::string const& arbeitsordner)>;

    // True when this process is the first; otherwise it has handed its
    // arguments to the running one (or found none answering) and must end.
    bool erste_instanz(int argc, char** argv);
    // Starts accepting later starts on the main loop; nothing read there blocks it.
    void hoeren(Rueckruf rueckruf);
    Einzeln();
    ~Einzeln();
    Einzeln(Einzeln const&) = delete;
    Einzeln& operator=(Einzeln const&) = delete;

    struct Verbindung;

private:
    void verbindung_annehmen();
    void verbindung_ende(Verbindung* v, bool vollstaendig);

    int ordner_ = -1;  // the coordination folder, held open: every name is taken below it
    int sperre_ = -1;
    int sockel_ = -1;
    unsigned quelle_ = 0;
    Rueckruf rueckruf_;
    std::list<std::unique_ptr<Verbindung>> verbindungen_;
};

}  // namespace schale::gtk
