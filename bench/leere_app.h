#pragma once
// Just enough of a shell to run commands in a benchmark: no window, no
// dialogs, and an opener that does nothing.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "schale/schale.h"

namespace bench {

class LeereApp : public schale::App {
public:
    void senden(std::string const&, nlohmann::ordered_json const&) override {}
    void beenden(int) override {}
    schale::Fenster* fenster(std::string_view) override { return nullptr; }
    gemeinsam::Status fenster_erstellen(schale::Fensterattribute const&) override { return gemeinsam::erfolg(); }
    void speichern_dialog(std::string const&, std::optional<schale::Pfad> const&, schale::Dialogende fertig) override {
        fertig({});
    }
    void ordner_dialog(std::string const&, std::optional<schale::Pfad> const&, schale::Dialogende fertig) override {
        fertig({});
    }
    gemeinsam::Status oeffnen(std::string const&) override { return gemeinsam::erfolg(); }
    gemeinsam::Status im_dateimanager_zeigen(schale::Pfad const&) override { return gemeinsam::erfolg(); }
    void im_hauptthread(std::function<void()> f) override { f(); }
};

// A new temporary HOME with its own XDG folders, set for this process.
inline std::optional<std::filesystem::path> frisches_heim() {
    std::string vorlage = (std::filesystem::temp_directory_path() / "lorvo-bench-XXXXXX").string();
    if (!::mkdtemp(vorlage.data())) return std::nullopt;
    std::filesystem::path heim = vorlage;
    ::setenv("HOME", heim.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (heim / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (heim / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (heim / ".cache").c_str(), 1);
    return heim;
}

}  // namespace bench
