/*
 * Finds, checks and creates the account folder and writes its marker. A folder chosen in the
 * configuration wins over the default folder under the documents or profile folder.
 * kontoordner_pfad only names the folder, while kontoordner_bereit checks a chosen one and creates
 * the default one. ordner_erzeugen creates a folder only where nothing exists and gives it a fresh
 * active marker; marke_setzen rewrites the marker but keeps its creation time.
 */
#include "ablage/konto.h"

#include <algorithm>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"
#include "ablage/marke.h"
#include "system/pfade.h"

namespace fs = std::filesystem;

namespace ablage {

using gemeinsam::Ergebnis;
using gemeinsam::fehlschlag;

Ergebnis<Pfad> vorgabe_ordner(sys::Orte const& orte) {
    if (auto d = orte.bekannter_ordner(sys::BekannterOrdner::dokumente)) return *d / "Lorvo";
    if (auto p = orte.bekannter_ordner(sys::BekannterOrdner::profil)) return *p / "Documents" / "Lorvo";
    return fehlschlag("Der Profilordner ist unbekannt (HOME ist nicht gesetzt)");
}

std::optional<Pfad> gewaehlt_aus(Konfig const& konfig) {
    // An unset or whitespace-only wurzel counts as no choice, so the default applies.
    if (!konfig.wurzel || gemeinsam::nur_leerraum(*konfig.wurzel)) return std::nullopt;
    return Pfad(*konfig.wurzel);
}

std::optional<Pfad> gewaehlt_lesen(Wahl const& wahl) {
    return wahl.lesen([](Konfig const& k) { return gewaehlt_aus(k); });
}

// A chosen folder is never created. It must be an existing directory that already holds a regular
// marker file, and its canonical path is returned.
Ergebnis<Pfad> gewaehlt_pruefen(Pfad const& p) {
    std::error_code ec;
    if (!fs::is_directory(p, ec)) return fehlschlag("Der gewählte Ordner ist nicht erreichbar: " + gemeinsam::pfad_text(p));
    // As the marker reader takes it: a link there is no marker.
    if (!fs::is_regular_file(fs::symlink_status(p / marken_name, ec)))
        return fehlschlag("Der gewählte Ordner ist nicht erreichbar (Lorvos Marke fehlt): " + gemeinsam::pfad_text(p));
    Pfad k = fs::canonical(p, ec);
    if (ec) return gemeinsam::os_fehlschlag(ec);
    return k;
}

Ergebnis<Pfad> kontoordner_pfad(Wahl const& wahl, sys::Orte const& orte) {
    if (auto g = gewaehlt_lesen(wahl)) return *g;
    return vorgabe_ordner(orte);
}

Ergebnis<Pfad> kontoordner_bereit(Wahl const& wahl, sys::Orte const& orte) {
    if (auto g = gewaehlt_lesen(wahl)) return gewaehlt_pruefen(*g);
    auto vorgabe = vorgabe_ordner(orte);
    if (!vorgabe) return vorgabe;
    return ordner_anlegen(*vorgabe);
}

Ergebnis<Pfad> ordner_anlegen(Pfad const& p) {
    if (auto e = ordner_erzeugen(p, true); !e) return e.fehlschlag();
    std::error_code ec;
    // ordner_erzeugen answers false when something already exists, so this test catches a file or
    // other entry in the way.
    if (!fs::is_directory(p, ec))
        return fehlschlag("Ordner " + gemeinsam::pfad_text(p) + " nicht anlegbar: dort liegt eine Datei");
    Pfad k = fs::canonical(p, ec);
    if (ec) return gemeinsam::os_fehlschlag(ec);
    return k;
}

Ergebnis<bool> ordner_erzeugen(Pfad const& p, bool mit_eltern) {
    std::error_code ec;
    // If the status itself cannot be read, creation is still attempted.
    auto st = fs::symlink_status(p, ec);
    // Anything there, even a broken link, is left alone.
    if (!ec && st.type() != fs::file_type::not_found) return false;
    auto gemacht = mit_eltern ? sys::ordner_samt_eltern_erstellen(p) : sys::ordner_erstellen(p);
    if (!gemacht)
        return gemeinsam::vorangestellt("Ordner " + gemeinsam::pfad_text(p) + " nicht anlegbar: ",
                                        gemacht.fehlschlag());
    Marke m;
    m.v = 1;
    m.status = status_aktiv;
    m.am = gemeinsam::jetzt_s();
    m.angelegt = gemeinsam::jetzt_ms();
    // Without its marker the folder still serves; a later check reports it.
    (void)marke_schreiben(p / marken_name, m);
    // True tells the caller the folder is new; false means something was already there.
    return true;
}

gemeinsam::Status marke_setzen(Pfad const& ordner, std::string_view status, std::optional<Pfad> const& von,
                               std::optional<Pfad> const& nach) {
    Marke m;
    m.v = 1;
    m.status = std::string(status);
    if (von) m.von = gemeinsam::pfad_text(*von);
    if (nach) m.nach = gemeinsam::pfad_text(*nach);
    m.am = gemeinsam::jetzt_s();
    // Every other field is written afresh: von and nach are dropped unless given. Only angelegt
    // survives, and only when the old marker is readable.
    if (auto alt = marke_lesen(ordner)) m.angelegt = alt->angelegt;
    return marke_schreiben(ordner / marken_name, m);
}

std::optional<Eintrag> lokaler_eintrag(Liste const& liste) {
    // Only the active entry counts, and only when its art is art_lokal; a list without such an
    // entry gives none.
    return liste.lesen([](Ordnerliste const& l) -> std::optional<Eintrag> {
        auto it = std::find_if(l.ordner.begin(), l.ordner.end(),
                               [&](Eintrag const& e) { return e.id == l.aktiv && e.art == art_lokal; });
        if (it == l.ordner.end()) return std::nullopt;
        return *it;
    });
}

bool lokal_offen(Liste const& liste) { return lokaler_eintrag(liste).has_value(); }

}  // namespace ablage
