#pragma once
// One running instance per user: a lock file and a Unix socket in the
// user's runtime folder (no session bus needed).
#include <functional>
#include <string>
#include <vector>

namespace schale::gtk {

class Einzeln {
public:
    using Rueckruf = std::function<void(std::vector<std::string> const& argumente, std::string const& arbeitsordner)>;

    // True when this process is the first; otherwise it has handed its
    // arguments to the running one (or found none answering) and must end.
    bool erste_instanz(int argc, char** argv);
    // Starts accepting later starts on the main loop.
    void hoeren(Rueckruf rueckruf);
    ~Einzeln();

private:
    int sperre_ = -1;
    int sockel_ = -1;
    unsigned quelle_ = 0;
    std::string sockelpfad_;
    Rueckruf rueckruf_;
};

}  // namespace schale::gtk
