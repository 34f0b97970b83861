#include "lib/start.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "beenden/beenden.h"
#include "gemeinsam/thread.h"
#include "lib/befehl.h"
#include "lib/kontext.h"
#include "lib/navigation.h"
#include "lib/speicher_wache.h"
#include "ordner/beobachter.h"
#include "ordnerliste/laden.h"
#include "ablage/ablage.h"
#include "ordnerwahl/umzug.h"
#include "system/prozess.h"

namespace lib {

int run(int argc, char** argv, schale::Start start) {
    schale::Aufbau aufbau;
    aufbau.zweite_instanz = zweite_instanz_zeigen;
    aufbau.einrichten = einrichten;
    aufbau.befehle = befehl_verteilen;
    aufbau.ereignisse = beenden::ereignis_behandeln;

    // The context is one large construction; it gets a thread with a big stack.
    auto kontext = std::make_shared<Kontext>();
    bool gebaut = false;
    std::string fehler;
    bool gestartet = gemeinsam::auf_eigenem_stapel(8u << 20, [&] {
        try {
            *kontext = kontext_bauen();
            gebaut = true;
        } catch (std::exception const& e) {
            fehler = e.what();
        }
    });
    if (!gestartet) {
        std::fprintf(stderr, "Lorvo-Desktop: Kontext-Thread konnte nicht starten\n");
        return 1;
    }
    if (!gebaut) {
        std::fprintf(stderr, "Lorvo-Desktop: Kontext konnte nicht gebaut werden: %s\n", fehler.c_str());
        return 101;
    }
    aufbau.seite = [kontext](std::string_view pfad) { return seite_liefern(*kontext, pfad); };
    aufbau.erlaubt = [kontext](std::string_view befehl) { return freigegeben(*kontext, befehl); };
    return start(argc, argv, std::move(aufbau));
}

gemeinsam::Status einrichten(schale::App& app) {
    // A host write killed half-way leaves its temporary file; its writer is gone for good.
    for (auto art : {schale::AppOrdner::konfig, schale::AppOrdner::daten})
        if (auto ordner = app.app_ordner(art)) sys::verwaiste_tmp_entfernen(*ordner);
    // So does a move killed half-way, in its target: swept off the loop, the
    // window does not wait for a walk of the target. The blocking pool is the
    // app's: the sweep ends before the app goes.
    app.blockierend().starten([konfig = app.app_ordner(schale::AppOrdner::konfig)] {
        ordnerwahl::verwaistes_umzugsziel_aufraeumen(konfig);
    });
    app.verwalten(std::make_shared<SpeicherWache>(SpeicherWache{speicher_wache_pruefen(app)}));
    app.verwalten(std::make_shared<beenden::Beenden>());
    app.verwalten(std::make_shared<ordner::Beobachter>());

    // The folder store, built here once and handed to its commands by the
    // dispatcher. The list load checks the open entry against the account
    // folder: after Wahl.
    auto konfig = ablage::konfig_laden(app.app_ordner(schale::AppOrdner::konfig));
    auto wahl = std::make_shared<ablage::Wahl>(std::move(konfig.pfad), std::move(konfig.konfig));
    auto liste = ordnerliste::liste_laden(app, *wahl);
    app.verwalten(std::make_shared<ablage::Ablage>(app, app.arbeiter(), std::move(wahl), std::move(liste)));

    schale::Fensterattribute fenster;
    fenster.label = "main";
    fenster.seite = "app.html";
    fenster.titel = "Lorvo";
    fenster.breite = 1280;
    fenster.hoehe = 840;
    fenster.min_breite = 720;
    fenster.min_hoehe = 520;
    fenster.navigation = navigation_pruefen;
    fenster.neues_fenster = neues_fenster_pruefen;
    return app.fenster_erstellen(fenster);
}

void zweite_instanz_zeigen(schale::App& app, std::vector<std::string> const&, std::string const&) {
    schale::Fenster* f = app.fenster("main");
    if (!f) return;
    f->entminimieren();
    f->zeigen();
    f->fokussieren();
}

}  // namespace lib
