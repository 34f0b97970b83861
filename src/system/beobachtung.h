#pragma once
// Recursive change notifications for one folder and everything below it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gemeinsam/ergebnis.h"

namespace sys {

struct Aenderung {
    std::vector<std::string> pfade;  // absolute, below the watched folder
    // Notifications were lost, or a folder could not be watched: anything
    // may have changed.
    bool ueberlauf = false;
    // The watched folder itself was moved, deleted or unmounted: nothing more
    // comes from this watcher.
    bool verloren = false;
};

class Verzeichniswaechter {
public:
    using Melder = std::function<void(Aenderung)>;

    // Watches the folder and every folder below it, also those that appear
    // later; `melder` runs on the watcher's own thread. Fails with the
    // system's text when the folder itself cannot be watched; a folder below
    // it that gets no watch is reported as `ueberlauf` instead.
    static gemeinsam::Ergebnis<std::unique_ptr<Verzeichniswaechter>> starten(std::filesystem::path ordner,
                                                                            Melder melder);
    // Stops and waits for the watcher's thread: no call of `melder` after it.
    ~Verzeichniswaechter();
    Verzeichniswaechter(Verzeichniswaechter const&) = delete;
    Verzeichniswaechter& operator=(Verzeichniswaechter const&) = delete;

    struct Innen;

private:
    explicit Verzeichniswaechter(std::unique_ptr<Innen> innen);
    std::unique_ptr<Innen> innen_;
};

}  // namespace sys
