// The writing commands: ordner_schreiben, ordner_mkdir, ordner_rmdir,
// ordner_rename, ordner_loeschen.
#include <cerrno>
#include <cstdio>
#include <vector>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "ordner/argumente.h"
#include "ordner/befehle.h"
#include "ordner/datei.h"
#include "ordner/pfad.h"
#include "ordner/inhalt.h"
#include "system/ersetzen.h"
#include "system/papierkorb.h"

namespace ordner {

namespace {

constexpr char const* text_kein_pfad = "Kein Pfad";
constexpr char const* text_ziel_ordner = "Ziel ist ein Ordner";
constexpr char const* text_datei_da = "Unter diesem Namen liegt eine Datei";
constexpr char const* text_wurzel_loeschen = "Die Wurzel wird nicht gelöscht";
constexpr char const* text_wurzel_umbenennen = "Die Wurzel wird nicht umbenannt";
constexpr char const* text_fehlt = "fehlt";
constexpr char const* text_kein_ordner = "ist kein Ordner";
constexpr char const* text_nicht_leer = "nicht leer";
constexpr char const* text_ist_ordner = "ist ein Ordner";
constexpr char const* text_belegt = "belegt";
constexpr char const* text_in_sich = "Ein Ordner wandert nicht in sich selbst";

// The answer of mkdir, rename and delete when they succeed with nothing to report.
aufruf::json null() { return aufruf::json(nullptr); }

// The paths and the epoch of the JSON commands, then the guards, then each
// path below the root. The dispatcher took the shared grant before the command
// ran, so even an argument error is answered under it.
struct Befehl {
    Zugang zugang;
    // One resolved item per key of `schluessel`, in the same order: orte[0] is "path" or "from",
    // and orte[1] is "to".
    std::vector<Ort> orte;
};

// Every key is read first, so a missing or non-text argument is refused before the epoch is
// checked or any path is resolved. The first failure ends the preparation, and its text is passed
// on unchanged.
gemeinsam::Ergebnis<Befehl> vorbereiten(ablage::Ablage& ablage, ablage::GeteilterGriff const& griff, aufruf::Aufruf const& aufruf,
                                        std::initializer_list<char const*> schluessel = {"path"}) {
    aufruf::Argumente a(aufruf);
    std::vector<std::string> pfade;
    for (char const* k : schluessel) {
        auto pfad = a.text(k);
        if (!pfad) return gemeinsam::fehlschlag(pfad.fehler());
        pfade.push_back(std::move(*pfad));
    }
    auto epoche = epoche_lesen(a);
    if (!epoche) return gemeinsam::fehlschlag(epoche.fehler());
    auto zugang = zugang_nehmen(ablage, griff, *epoche);
    if (!zugang) return gemeinsam::fehlschlag(zugang.fehler());
    // All paths of one command resolve against the single root in this Zugang; for rename, source
    // and target lie below the same root.
    Befehl b{std::move(*zugang), {}};
    for (auto const& pfad : pfade) {
        auto ort = pfad_aufloesen(b.zugang.wurzel, pfad);
        if (!ort) return gemeinsam::fehlschlag(ort.fehler());
        b.orte.push_back(std::move(*ort));
    }
    return b;
}

// The item's folder handle and its own kind, links not followed; "fehlt"
// when it cannot be looked at.
struct Gefunden {
    sys::Handle eltern;
    sys::Metadaten m;
};
gemeinsam::Ergebnis<Gefunden> nachsehen(Ort const& ort) {
    auto eltern = eltern_oeffnen(ort, false);
    // EXDEV from eltern_oeffnen means the way leaves the root and gets text_ausserhalb. Any other
    // failure, such as a folder missing on the way, reads as "fehlt".
    if (!eltern) return gemeinsam::fehlschlag(eltern.os() == EXDEV ? text_ausserhalb : text_fehlt);
    // false: the item itself is looked at, so a link shows up with its own kind and is never taken
    // for a folder by the guards.
    auto m = sys::metadaten(*eltern, ort.name(), false);
    if (!m) return gemeinsam::fehlschlag(text_fehlt);
    return Gefunden{std::move(*eltern), *m};
}

// The item leaves through the folder handle the guards checked; its path as
// the page named it is only what the trash records for restoring.
gemeinsam::Status wegwerfen(sys::Handle const& eltern, Ort const& ort) {
    return sys::in_papierkorb(eltern, ort.name(), ort.pfad());
}

aufruf::Rueckgabe schreiben_in(Ort const& ort, aufruf::Koerper const& koerper) {
    // ort.art is the kind pfad_aufloesen saw. A link or a file may be written over, but the root
    // or an existing folder is refused.
    if (ort.ist_wurzel() || ort.art == sys::Art::ordner) return aufruf::ablehnen(text_ziel_ordner);
    // true: missing folders are made on the way, so writing "a/b/c.txt" below an empty root first
    // makes a and then b.
    auto eltern = eltern_oeffnen(ort, true);
    if (!eltern) return aufruf::ablehnen(fehlertext(eltern.fehlschlag()));

    // The name is replaced inside the parent handle the checks reached, not looked up again from a
    // path.
    auto r = sys::koerper_ersetzen_in(*eltern, ort.name(), als_inhalt(koerper),
                                      sys::ersatz_rechte_behalten | sys::ersatz_dauerhaft);
    if (!r) return aufruf::ablehnen(r.fehler());
    // The new content is in place: the page is told so, the doubt goes to the log.
    if (r->zweifel)
        std::fprintf(stderr, "Lorvo-Desktop: Ordner nach dem Schreiben nicht gesichert — %s\n", r->zweifel->text.c_str());

    // From the written file itself: by its name it may already be renamed away.
    auto m = sys::metadaten(r->datei, "", false);
    // If the size cannot be read, the page gets a refusal, although the new content is already in
    // place.
    if (!m) return aufruf::ablehnen(m.fehler());
    // The page receives the written file's size and its change time in milliseconds.
    aufruf::json antwort;
    antwort["size"] = m->groesse;
    antwort["mtime"] = filetime_ms(m->geaendert);
    return antwort;
}

}  // namespace

aufruf::Rueckgabe ordner_schreiben(schale::App&, ablage::Ablage& ablage, aufruf::Aufruf const& aufruf,
                                   ablage::GeteilterGriff const& griff) {
    auto pfad = aufruf::kopf_text(aufruf, "x-lorvo-pfad");
    // The body carries the raw content, so path and epoch come from headers. A missing path, or
    // one made only of whitespace, is refused before anything else.
    if (!pfad || gemeinsam::nur_leerraum(*pfad)) return aufruf::ablehnen(text_kein_pfad);
    auto epoche = aufruf::kopf_zahl(aufruf, "x-lorvo-epoche");
    // The raw body is checked before access is taken, so a call without it never touches the list
    // or the root.
    if (!aufruf.roh) return aufruf::ablehnen(aufruf::erwartet_roh);
    // When the header yields no number, zugang_nehmen only checks that the list has not switched.
    auto zugang = zugang_nehmen(ablage, griff, epoche);
    if (!zugang) return aufruf::ablehnen(zugang.fehler());
    auto ort = pfad_aufloesen(zugang->wurzel, *pfad);
    if (!ort) return aufruf::ablehnen(ort.fehler());
    return schreiben_in(*ort, *aufruf.roh);
}

aufruf::Rueckgabe ordner_mkdir(schale::App&, ablage::Ablage& ablage, aufruf::Aufruf const& aufruf,
                               ablage::GeteilterGriff const& griff) {
    auto b = vorbereiten(ablage, griff, aufruf);
    if (!b) return aufruf::ablehnen(b.fehler());
    Ort const& ort = b->orte[0];
    // Empty art means nothing exists there. An existing file or link is refused, but an existing
    // folder is not.
    if (ort.art && *ort.art != sys::Art::ordner) return aufruf::ablehnen(text_datei_da);
    // Every component is walked and only the missing ones are made: mkdir "a/b" with a present
    // makes just b, and an existing "a/b" answers null.
    auto h = ordner_anlegen_bis(ort, ort.teile.size());
    if (!h) return aufruf::ablehnen(fehlertext(h.fehlschlag()));
    return null();
}

aufruf::Rueckgabe ordner_rmdir(schale::App&, ablage::Ablage& ablage, aufruf::Aufruf const& aufruf,
                               ablage::GeteilterGriff const& griff) {
    aufruf::Argumente a(aufruf);
    auto rekursiv = a.bool_opt("recursive");
    // recursive is optional: a wrong type is refused, and an absent value counts as false further
    // down.
    if (!rekursiv) return aufruf::ablehnen(rekursiv.fehler());
    auto b = vorbereiten(ablage, griff, aufruf);
    if (!b) return aufruf::ablehnen(b.fehler());
    Ort const& ort = b->orte[0];
    if (ort.ist_wurzel()) return aufruf::ablehnen(text_wurzel_loeschen);
    auto g = nachsehen(ort);
    if (!g) return aufruf::ablehnen(g.fehler());
    if (g->m.art != sys::Art::ordner) return aufruf::ablehnen(text_kein_ordner);
    // The folder is opened below the parent handle nachsehen returned, not by its path.
    auto ordner = sys::unterordner_oeffnen(g->eltern, ort.name());
    if (!ordner) return aufruf::ablehnen(fehlertext(ordner.fehlschlag()));
    auto voll = sys::hat_eintraege(*ordner);
    if (!voll) return aufruf::ablehnen(voll.fehler());
    // An empty folder is removed for good and answers "entfernt". One with entries goes to the
    // trash, only with recursive true, and answers "papierkorb".
    if (*voll) {
        if (!rekursiv->value_or(false)) return aufruf::ablehnen(text_nicht_leer);
        if (auto s = wegwerfen(g->eltern, ort); !s) return aufruf::ablehnen(s.fehler());
        return aufruf::json("papierkorb");
    }
    if (auto s = sys::entfernen(g->eltern, ort.name(), true); !s) return aufruf::ablehnen(s.fehler());
    return aufruf::json("entfernt");
}

aufruf::Rueckgabe ordner_rename(schale::App&, ablage::Ablage& ablage, aufruf::Aufruf const& aufruf,
                                ablage::GeteilterGriff const& griff) {
    auto b = vorbereiten(ablage, griff, aufruf, {"from", "to"});
    if (!b) return aufruf::ablehnen(b.fehler());
    Ort const* quelle = &b->orte[0];
    Ort const* ziel = &b->orte[1];
    if (quelle->ist_wurzel() || ziel->ist_wurzel()) return aufruf::ablehnen(text_wurzel_umbenennen);

    auto g = nachsehen(*quelle);
    if (!g) return aufruf::ablehnen(g.fehler());
    // Any item nachsehen can find at the target, folder or file, refuses the rename; a failed look
    // counts as free.
    if (nachsehen(*ziel)) return aufruf::ablehnen(text_belegt);
    auto const& qt = quelle->teile;
    auto const& zt = ziel->teile;
    // A component-wise prefix test: moving "a" to "a/b" is refused, while "a" to "ab/x" passes,
    // because "ab" is a component of its own.
    if (zt.size() >= qt.size() && std::equal(qt.begin(), qt.end(), zt.begin())) return aufruf::ablehnen(text_in_sich);

    // Folders missing on the way to the target are made, as for a write.
    auto ziel_eltern = eltern_oeffnen(*ziel, true);
    if (!ziel_eltern) return aufruf::ablehnen(fehlertext(ziel_eltern.fehlschlag()));
    // Whatever appeared at the target since the look above is never replaced.
    if (auto s = sys::umbenennen(g->eltern, quelle->name(), *ziel_eltern, ziel->name(), false); !s)
        return aufruf::ablehnen(s.os() == EEXIST ? text_belegt : s.fehler());
    return null();
}

aufruf::Rueckgabe ordner_loeschen(schale::App&, ablage::Ablage& ablage, aufruf::Aufruf const& aufruf,
                                  ablage::GeteilterGriff const& griff) {
    auto b = vorbereiten(ablage, griff, aufruf);
    if (!b) return aufruf::ablehnen(b.fehler());
    Ort const& ort = b->orte[0];
    if (ort.ist_wurzel()) return aufruf::ablehnen(text_wurzel_loeschen);
    auto g = nachsehen(ort);
    if (!g) return aufruf::ablehnen(g.fehler());
    // Folders must go through rmdir; only files and links reach the trash here.
    if (g->m.art == sys::Art::ordner) return aufruf::ablehnen(text_ist_ordner);
    if (auto s = wegwerfen(g->eltern, ort); !s) return aufruf::ablehnen(s.fehler());
    return null();
}

}  // namespace ordner
