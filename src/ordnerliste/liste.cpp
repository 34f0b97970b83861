/*
 * Writes the folder list and changes it one entry at a time, and holds a set-up load that
 * registers the Liste with the app. Every entry change goes through eintrag_aendern. Under the
 * list mutex it finds the entry, lets the step change a copy, saves the copy atomically and only
 * then makes it the held list. A failing step or save therefore leaves both memory and file as
 * they were.
 */
#include "ordnerliste/liste.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"
#include "ordnerliste/pfad.h"
#include "ordnerwahl/konto.h"

namespace ordnerliste {

using gemeinsam::fehlschlag;
using gemeinsam::Status;

Status liste_schreiben(Pfad const& pfad, Ordnerliste const& liste) {
    return gemeinsam::atomar_schreiben(pfad, liste_json(liste));
}

Status liste_speichern(Liste const& zustand, Ordnerliste const& liste) {
    // Without a configuration folder every save fails with kein_ort_fuer_liste. eintrag_aendern
    // then answers with a save error and keeps the old list.
    if (!zustand.pfad) return fehlschlag(kein_ort_fuer_liste);
    return liste_schreiben(*zustand.pfad, liste);
}

Antwort eintrag_aendern(Liste& zustand, std::string const& id, Schritt const& schritt) {
    std::lock_guard lock(zustand.mutex);
    auto& ordner = zustand.liste.ordner;
    auto it = std::find_if(ordner.begin(), ordner.end(), [&](Eintrag const& e) { return e.id == id; });
    // An unknown id is answered before any copy is made.
    if (it == ordner.end()) return Antwort::mit(fehler::unbekannt());
    Ordnerliste kopie = zustand.liste;
    if (auto f = schritt(kopie, static_cast<std::size_t>(it - ordner.begin()))) return Antwort::mit(std::move(*f));
    if (auto s = liste_speichern(zustand, kopie); !s) return Antwort::mit(fehler_speichern(s.fehler()));
    // The held list changes only after the file was written, so file and memory agree after each
    // successful change.
    zustand.liste = std::move(kopie);
    return Antwort::gut();
}

void liste_laden(schale::App& app) {
    std::uint64_t const jetzt = gemeinsam::jetzt_ms();
    auto zustand = std::make_shared<Liste>();
    Ordnerliste liste = liste_bereinigen({}, jetzt).liste;
    bool schreiben = false;

    if (auto ordner = app.app_ordner(schale::AppOrdner::konfig)) {
        Pfad pfad = *ordner / std::string(listen_datei);
        zustand->pfad = pfad;
        auto bytes = gemeinsam::datei_lesen(pfad);
        // Only a missing file (ENOENT) counts as a first start that writes the default list. Any
        // other read error takes the set-aside path below.
        if (!bytes && bytes.fehler().code == ENOENT) {
            schreiben = true;
        } else {
            // A file that cannot be read now is kept aside as well, so that the
            // write-back does not destroy what it held.
            auto gelesen = bytes ? liste_parsen(*bytes) : gemeinsam::Ergebnis<Ordnerliste>(fehlschlag(bytes.fehler().text));
            if (gelesen) {
                auto b = liste_bereinigen(std::move(*gelesen), jetzt);
                liste = std::move(b.liste);
                schreiben = b.geaendert;
            } else if (auto neu = gemeinsam::beiseitelegen(pfad, jetzt)) {
                std::fprintf(stderr, "Lorvo-Desktop: die Liste der Lorvo-Ordner war nicht lesbar — beiseitegelegt als %s\n",
                             gemeinsam::pfad_text(*neu).c_str());
                schreiben = true;
            }
        }
    }

    // The open local entry must still be usable, and must not be the account's folder.
    std::optional<Pfad> konto;
    if (auto k = ordnerwahl::kontoordner_pfad(app)) konto = *k;
    auto offen = std::find_if(liste.ordner.begin(), liste.ordner.end(),
                              [&](Eintrag const& e) { return e.id == liste.aktiv && e.art == art_lokal; });
    if (offen != liste.ordner.end()) {
        if (eintrag_zustand(*offen).verschoben) schreiben = true;
        if (ist_kontoordner(*offen, konto)) {
            liste.aktiv = konto_id;
            schreiben = true;
        }
    }

    if (zustand->pfad && schreiben) {
        if (auto s = liste_schreiben(*zustand->pfad, liste); !s)
            std::fprintf(stderr, "Lorvo-Desktop: Liste der Lorvo-Ordner nicht geschrieben — %s\n", s.fehler().c_str());
    }
    zustand->liste = std::move(liste);
    // The Liste is filled before it is handed to verwalten.
    app.verwalten(std::move(zustand));
}

}  // namespace ordnerliste
