#pragma once
// Just enough of a shell to run commands in a benchmark: no window, no
// dialogs, and an opener that does nothing.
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

}  // namespace bench
