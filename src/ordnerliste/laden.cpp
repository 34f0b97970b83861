/*
 * Builds the shared folder list at set-up from listen_datei in the configuration folder. It starts
 * from the normalised empty list and replaces it with the parsed and normalised file when that
 * file is readable. A missing file, or one that was set aside, asks for a write-back; a parsed
 * file asks for one only when normalisation changed it. The open local entry is then checked: if
 * it moved or is the account folder, a write is needed, and in the second case the account entry
 * becomes the open one. A failed write is only reported on stderr, and the Liste is returned
 * either way, with no path when there is no configuration folder.
 */
#include "ordnerliste/laden.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "ablage/konto.h"
#include "ablage/liste.h"
#include "ablage/pfad.h"
#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"
#include "system/datei.h"
#include "system/pfade.h"

namespace ordnerliste {

using namespace ablage;
using gemeinsam::fehlschlag;

std::shared_ptr<Liste> liste_laden(sys::Orte const& orte, Wahl const& wahl) {
    std::uint64_t const jetzt = gemeinsam::jetzt_ms();
    std::optional<Pfad> datei;
    Ordnerliste liste = liste_bereinigen({}, jetzt).liste;
    bool schreiben = false;

    if (auto ordner = orte.app_ordner(sys::AppOrdner::konfig)) {
        Pfad pfad = *ordner / std::string(listen_datei);
        datei = pfad;
        auto bytes = sys::datei_lesen(pfad);
        if (!bytes && bytes.os() == ENOENT) {
            schreiben = true;
        } else {
            // A file that cannot be read now is kept aside as well, so that the
            // write-back does not destroy what it held.
            auto gelesen = bytes ? liste_parsen(*bytes) : gemeinsam::Ergebnis<Ordnerliste>(bytes.fehlschlag());
            if (gelesen) {
                auto b = liste_bereinigen(std::move(*gelesen), jetzt);
                liste = std::move(b.liste);
                schreiben = b.geaendert;
            } else if (auto neu = sys::beiseitelegen(pfad, jetzt)) {
                std::fprintf(stderr, "Lorvo-Desktop: die Liste der Lorvo-Ordner war nicht lesbar — beiseitegelegt als %s\n",
                             gemeinsam::pfad_text(*neu).c_str());
                schreiben = true;
            }
        }
    }

    // The open local entry must still be usable, and must not be the account's folder.
    std::optional<Pfad> konto;
    if (auto k = kontoordner_pfad(wahl, orte)) konto = *k;
    auto offen = std::find_if(liste.ordner.begin(), liste.ordner.end(),
                              [&](Eintrag const& e) { return e.id == liste.aktiv && e.art == art_lokal; });
    if (offen != liste.ordner.end()) {
        if (eintrag_zustand(*offen).verschoben) schreiben = true;
        if (ist_kontoordner(*offen, konto)) {
            liste.aktiv = konto_id;
            schreiben = true;
        }
    }

    if (datei && schreiben) {
        if (auto s = liste_schreiben(*datei, liste); !s)
            std::fprintf(stderr, "Lorvo-Desktop: Liste der Lorvo-Ordner nicht geschrieben — %s\n", s.fehler().c_str());
    }
    return std::make_shared<Liste>(std::move(datei), std::move(liste));
}

}  // namespace ordnerliste
