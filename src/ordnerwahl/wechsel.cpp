/*
 * Carries out a confirmed folder choice and the give-up of a chosen folder. ordner_wechseln takes
 * the pending choice by its token and returns a step that runs under the exclusive grant:
 * Wechsel::vorbereiten checks everything again and marks the target, the move runs on the blocking
 * pool, and abschliessen on a worker writes the markers and the config, restarts the watcher and
 * deals with the old folder before anspruch ends with the answer. ordner_aufgeben returns to the
 * default folder, and only while the chosen one fails its check. Markers follow the state:
 * status_umzug during a move, status_aktiv after it, status_verlassen on a folder left behind.
 */
#include "ordnerwahl/wechsel.h"

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include "ablage/anspruch.h"
#include "ablage/fehler.h"
#include "ablage/inhalt.h"
#include "ablage/konfig.h"
#include "ablage/konto.h"
#include "ablage/marke.h"
#include "ablage/pfad.h"
#include "ablage/pruefung.h"
#include "ablage/sperre.h"
#include "ablage/wahl.h"
#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"
#include "ordner/beobachter.h"
#include "ordnerwahl/umzug.h"
#include "ordnerwahl/waehlen.h"
#include "system/papierkorb.h"
#include "system/pfade.h"

namespace ordnerwahl {

using namespace ablage;

namespace fs = std::filesystem;
using aufruf::json;
using gemeinsam::Ergebnis;
using gemeinsam::fehlschlag;
using gemeinsam::pfad_text;

namespace {

// Only an empty folder the app made itself goes to the trash; true when it went.
Ergebnis<bool> alten_ordner_wegraeumen(Pfad const& ordner) {
    // Anything but a real directory, a link included, is left alone.
    std::error_code ec;
    if (fs::symlink_status(ordner, ec).type() != fs::file_type::directory) return false;
    auto marke = ablage::marke_lesen(ordner);
    // Only a folder whose marker says the app created it qualifies.
    if (!marke || !marke->angelegt) return false;
    fs::directory_iterator it(ordner, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        // One entry besides the marker, or a marker that is not a plain file, keeps the folder:
        // marker plus one note gives false.
        if (it->path().filename() != ablage::marken_name) return false;
        if (it->symlink_status(ec).type() != fs::file_type::regular || ec) return false;
    }
    // A listing that stopped with an error counts as not empty.
    if (ec) return false;
    // Only the trash step reports a failure; every other refusal is plain false.
    if (auto s = sys::in_papierkorb(ordner); !s) return s.fehlschlag();
    return true;
}

// A switch in two steps under the lock, each on a worker: up to the move, and
// from the move's end to the answer. The move runs on the blocking pool between.
struct Wechsel {
    // The confirmation word, the pending choice taken by its token, and the account folder's text
    // at the start, which each failure answer carries as alt.
    schale::App& app;
    Ablage& ablage;
    Wahl& wahl;
    std::string bestaetigt;
    OffeneWahl wahl_offen;
    std::optional<std::string> konto_text;
    // The folder being left: from the saved choice, or the default folder if it exists; empty when
    // there is neither.
    std::optional<Pfad> alt;  // the plan of the move, once `vorbereiten` gave no answer
    // The canonical target from ordner_pruefen, set in vorbereiten and used by all that follows.
    Pfad ziel;

    json fehler(std::string const& text, bool abgebrochen = false) const {
        json a{{"ok", false}, {"abgebrochen", abgebrochen}, {"fehler", text}};
        if (konto_text) a["alt"] = *konto_text;
        // A failure has trashed nothing, so papierkorb is false in every failure answer.
        a["papierkorb"] = false;
        return a;
    }
    // The answer carries a German sentence alone.
    json fehler(ablage::Fehler const& f) const { return fehler(f.de); }
    // A cancel is told by its code, never by its text.
    json fehler(gemeinsam::Fehlschlag const& f) const {
        // Only the code marks a cancel, so the page can tell a cancelled move from a failed one
        // whatever the text.
        return fehler(f.text, f.code == gemeinsam::Fehlercode::abgebrochen);
    }

    // The answer when the switch ends before the move; none when the move is next.
    std::optional<aufruf::Rueckgabe> vorbereiten() {
        auto umfeld = pruefumfeld_sammeln(ablage);
        if (umfeld.konto_ordner) konto_text = pfad_text(*umfeld.konto_ordner);
        // Checked again under the grant: the state may have changed since the choice was made.
        if (lokal_offen(ablage.liste())) return fehler(ablage::fehler::lokal_offen());

        // A choice of the account folder itself succeeds without a move only if it is still the
        // account folder and the word is umzug, the word merken gave for art leer.
        if (wahl_offen.schon_da) {
            if (umfeld.konto_ordner && ablage::ordner_gleich(*umfeld.konto_ordner, wahl_offen.pfad) &&
                bestaetigt == "umzug")
                return json{{"ok", true},
                            {"abgebrochen", false},
                            {"pfad", *konto_text},
                            {"alt", *konto_text},
                            {"papierkorb", false}};
            return fehler(wechseltext::konto_geaendert());
        }

        std::error_code ec;
        // The folder is made only now, and only when nothing is at the path; a file or link there
        // is left for ordner_pruefen to judge.
        if (wahl_offen.anlegen && fs::symlink_status(wahl_offen.pfad, ec).type() == fs::file_type::not_found)
            if (auto e = ordner_erzeugen(wahl_offen.pfad, false); !e)
                return fehler(wechseltext::nicht_angelegt(e.fehler()));

        auto befund = ordner_pruefen(wahl_offen.pfad, umfeld);
        if (!befund) return fehler(befund.fehler());
        ziel = befund->pfad;
        bool inhalt_jetzt = befund->art == "inhalt";
        // Both the word and the art at choice time must fit the folder as it is now: chosen empty
        // (umzug) but since filled makes inhalt_jetzt true, the expected word uebernahme, and the
        // switch stops with wahl_geaendert.
        if (bestaetigt != (inhalt_jetzt ? "uebernahme" : "umzug") ||
            inhalt_jetzt != (wahl_offen.art == "inhalt"))
            return fehler(wechseltext::wahl_geaendert());

        // A saved choice that fails its check stops the switch; without one the default folder is
        // the source if it exists.
        if (auto g = gewaehlt_lesen(wahl)) {
            auto geprueft = gewaehlt_pruefen(*g);
            if (!geprueft) return fehler(wechseltext::gewaehlt_fehlt(geprueft.fehler()));
            alt = *geprueft;
        } else if (auto vorgabe = vorgabe_ordner(ablage.orte())) {
            if (fs::exists(*vorgabe, ec)) alt = ablage::kanonisch(*vorgabe);
        }

        // The target is marked as a move in progress, naming its source, and remembered in the
        // config folder before the move; abschliessen forgets it again.
        if (auto s = marke_setzen(ziel, ablage::status_umzug, alt, std::nullopt); !s)
            return fehler(wechseltext::nichts_ablegbar(s.fehler()));
        umzugsziel_merken(konfig_ordner(), ziel);
        // No answer: the caller goes on with the move.
        return std::nullopt;
    }

    std::optional<Pfad> konfig_ordner() const {
        if (!wahl.konfig_pfad()) return std::nullopt;
        return wahl.konfig_pfad()->parent_path();
    }

    // On the blocking pool, under the lock the switch holds; never throws.
    std::variant<Ergebnis<Bericht>, aufruf::Rueckgabe> umziehen() {
        try {
            // Exceptions become a rejection, so the worker after it always gets a result to end
            // the grant with.
            return umzug_ausfuehren(app, wahl.abbrechen(), alt, ziel);
        } catch (std::exception const& e) {
            return aufruf::ablehnen(wechseltext::umzug_unerwartet(e.what()));
        } catch (...) {
            return aufruf::ablehnen("Interner Fehler");
        }
    }

    aufruf::Rueckgabe abschliessen(Ergebnis<Bericht> const& lauf) {
        // A move given up leaves no temporary files in its target; a resume
        // starts from the proven files alone.
        if (!lauf) umzugsreste_entfernen(ziel);
        umzugsziel_vergessen(konfig_ordner());
        if (!lauf) return fehler(lauf.fehlschlag());
        Bericht const& bericht = *lauf;

        Vermerk vermerk;
        vermerk.art = bestaetigt;
        vermerk.von = alt ? pfad_text(*alt) : "";
        vermerk.nach = pfad_text(ziel);
        vermerk.am = gemeinsam::jetzt_s();
        vermerk.kopiert = bericht.kopiert;
        vermerk.gleich = bericht.gleich;
        vermerk.bytes = bericht.bytes;
        vermerk.umbenannt = bericht.umbenannt;
        // The target turns active before the config is written; each failure below sets it back to
        // status_umzug, so the marker never claims an active folder the config does not name.
        if (auto s = marke_setzen(ziel, ablage::status_aktiv, alt, std::nullopt); !s)
            return fehler(wechseltext::marke_nicht_ablegbar(s.fehler()));
        if (!wahl.konfig_pfad()) {
            (void)marke_setzen(ziel, ablage::status_umzug, alt, std::nullopt);
            return fehler(kein_konfig_ort);
        }
        json vermerk_antwort;
        // One config change: the record is appended, the target struck from the folders left, and
        // it becomes the root; the answer's record is read from the stored form.
        auto gespeichert = wahl.aendern([&](Konfig& neu) {
            neu = vermerk_anhaengen(std::move(neu), std::move(vermerk));
            neu = verlassen_streichen(std::move(neu), pfad_text(ziel));
            neu.v = 1;
            neu.wurzel = pfad_text(ziel);
            vermerk_antwort = vermerk_json(neu.vermerke.back());
            return gemeinsam::erfolg();
        });
        if (!gespeichert) {
            (void)marke_setzen(ziel, ablage::status_umzug, alt, std::nullopt);
            return fehler(wahl_nicht_gespeichert + gespeichert.fehler());
        }
        // The watcher moves to the new folder only after the config is saved.
        ordner::beobachter_neu_starten(app, ziel);

        bool papierkorb = false;
        // Trashing is tried only after umzug, never after a takeover of content; an old folder
        // that stays is marked left, pointing at the target, and marker errors no longer change
        // the answer.
        if (alt) {
            if (bestaetigt == "umzug") {
                auto weg = alten_ordner_wegraeumen(*alt);
                papierkorb = weg && *weg;
            }
            if (!papierkorb) (void)marke_setzen(*alt, ablage::status_verlassen, std::nullopt, ziel);
        }

        json a{{"ok", true}, {"abgebrochen", false}, {"pfad", pfad_text(ziel)}};
        if (alt) a["alt"] = pfad_text(*alt);
        a["vermerk"] = std::move(vermerk_antwort);
        a["bericht"] = bericht_json(bericht);
        a["papierkorb"] = papierkorb;
        return a;
    }
};

// Give-up failures carry ok false and the German text, without alt or papierkorb.
json aufgabe_fehler(std::string const& text) {
    return {{"ok", false}, {"fehler", text}};
}
json aufgabe_fehler(ablage::Fehler const& f) { return aufgabe_fehler(f.de); }

// The give-up's answer parts and the folder the watcher goes to next.
struct Aufgabe {
    json ergebnis;  // AufgabeErgebnis
    json vermerk;
    Pfad ordner;  // the default folder in canonical form; its text may have lost bytes
};

// Under the exclusive grant: nothing else changes the choice meanwhile.
Ergebnis<Aufgabe> aufgabe_ausfuehren(Wahl& wahl, Pfad const& vorgabe) {
    // A copy to check against; the write goes through aendern.
    Konfig const k = wahl.konfig();
    if (!k.wurzel || gemeinsam::nur_leerraum(*k.wurzel))
        return fehlschlag(wechseltext::kein_eigener());
    Pfad const gewaehlt(*k.wurzel);
    // Giving up is refused while the chosen folder still passes its check; it is only for a folder
    // that cannot be reached.
    if (gewaehlt_pruefen(gewaehlt)) return fehlschlag(wechseltext::noch_erreichbar());
    auto ueberlappt = [&](Pfad const& d) {
        return ablage::liegt_in_oder_gleich(d, gewaehlt) || ablage::liegt_in_oder_gleich(gewaehlt, d);
    };
    // The default must neither lie in the chosen folder nor hold it; checked again in canonical
    // form, where links may show an overlap.
    if (ueberlappt(vorgabe)) return fehlschlag(wechseltext::vorgabe_am_ort());

    std::error_code ec;
    // Taken before the next step creates the folder with its parents, so the answer tells whether
    // it was there.
    bool vorhanden = fs::exists(vorgabe, ec);
    if (auto s = sys::ordner_samt_eltern_erstellen(vorgabe); !s)
        return gemeinsam::os_fehlschlag(s.os(), wechseltext::nicht_anlegbar(pfad_text(vorgabe), s.fehler()));
    auto c = ablage::kanonisch(vorgabe);
    if (!c) return fehlschlag(wechseltext::nicht_lesbar(pfad_text(vorgabe)));
    if (ueberlappt(*c)) return fehlschlag(wechseltext::vorgabe_am_ort());
    // A folder that cannot be written to is refused before the config changes.
    if (!schreibprobe(*c)) return fehlschlag(wechseltext::nicht_beschreibbar(pfad_text(*c)));
    auto inhalt = inhalt_erfassen(*c);

    Vermerk v;
    v.art = "aufgeben";
    v.von = pfad_text(gewaehlt);
    v.nach = pfad_text(*c);
    v.am = gemeinsam::jetzt_s();
    json vermerk;
    // The root is cleared and the chosen folder remembered as left, together with the record.
    auto gespeichert = wahl.aendern([&](Konfig& neu) {
        neu.v = 1;
        neu.wurzel.reset();
        neu = vermerk_anhaengen(std::move(neu), std::move(v));
        neu = verlassen_merken(std::move(neu), pfad_text(gewaehlt));
        vermerk = vermerk_json(neu.vermerke.back());
        return gemeinsam::erfolg();
    });
    // A failed save leaves the config as it was and writes no marker.
    if (!gespeichert) return gemeinsam::vorangestellt(wahl_nicht_gespeichert, gespeichert.fehlschlag());
    (void)marke_setzen(*c, ablage::status_aktiv, gewaehlt, std::nullopt);

    json ergebnis{{"pfad", pfad_text(*c)},
                  {"verlassen", pfad_text(gewaehlt)},
                  {"vorhanden", vorhanden},
                  {"inhalt", inhalt.dateien + inhalt.ordner},
                  {"vermerk", vermerk}};
    return Aufgabe{std::move(ergebnis), std::move(vermerk), *c};
}

// The move, then the rest on a worker; the lock stays held throughout.
void umziehen_und_abschliessen(std::shared_ptr<Wechsel> wechsel, std::shared_ptr<Anspruch> anspruch) {
    schale::App& app = wechsel->app;
    // The move blocks, so it runs on the blocking pool; its result is shared with the worker that
    // finishes. The grant held by anspruch lasts until beenden.
    app.blockierend().starten([wechsel = std::move(wechsel), anspruch = std::move(anspruch)] {
        auto lauf = std::make_shared<std::variant<Ergebnis<Bericht>, aufruf::Rueckgabe>>(wechsel->umziehen());
        wechsel->app.arbeiter().starten([wechsel, anspruch, lauf] {
            aufruf::Rueckgabe r;
            // A rejection from umziehen is passed on as it is; only a real result goes through
            // abschliessen.
            if (auto* fehler = std::get_if<aufruf::Rueckgabe>(lauf.get())) {
                r = std::move(*fehler);
            } else {
                r = aufruf::geschuetzt([&] { return wechsel->abschliessen(std::get<Ergebnis<Bericht>>(*lauf)); });
            }
            anspruch->beenden(std::move(r));
        });
    });
}

// ordner_aufgeben once it holds the lock.
aufruf::Rueckgabe aufgeben_unter_sperre(schale::App& app, Ablage& ablage, ExklusiverGriff const& griff) {
    griff_verlangen(griff);
    Wahl& wahl = ablage.wahl();
    if (lokal_offen(ablage.liste())) return aufgabe_fehler(ablage::fehler::lokal_offen());
    if (!wahl.konfig_pfad()) return aufruf::ablehnen(kein_konfig_ort);
    auto vorgabe = vorgabe_ordner(ablage.orte());
    if (!vorgabe) return aufruf::ablehnen(vorgabe.fehler());
    std::vector<ablage::Fernhalten> lokale;
    for (auto& p : lokale_pfade(ablage.liste())) lokale.push_back({std::move(p), false});
    // The default folder must not overlap any local folder of the list.
    if (auto f = ablage::ueberschneidung_pruefen(ablage::kanonisch_oder_selbst(*vorgabe), lokale))
        return aufgabe_fehler(*f);

    auto aufgabe = aufgabe_ausfuehren(wahl, *vorgabe);
    if (!aufgabe) return aufgabe_fehler(aufgabe.fehler());
    // A pending choice made before the give-up can no longer be confirmed.
    wahl.offen_setzen(std::nullopt);
    std::string pfad = aufgabe->ergebnis["pfad"].get<std::string>();
    // The watcher gets the canonical folder; the answer's pfad is only its text.
    ordner::beobachter_neu_starten(app, aufgabe->ordner);
    return json{{"ok", true},
                {"aufgabe", std::move(aufgabe->ergebnis)},
                {"vermerk", std::move(aufgabe->vermerk)},
                {"pfad", pfad}};
}

}  // namespace

std::variant<aufruf::Rueckgabe, ordner::Wechselschritt> ordner_wechseln(schale::App& app, Ablage& ablage,
                                                                        aufruf::Aufruf const& aufruf) {
    aufruf::Argumente args(aufruf);
    if (!args.gueltig()) return aufruf::ablehnen(args.fehler());
    auto token = args.text("token");
    if (!token) return aufruf::ablehnen(token.fehler());
    auto bestaetigt = args.text("bestaetigt");
    if (!bestaetigt) return aufruf::ablehnen(bestaetigt.fehler());

    Wahl& wahl = ablage.wahl();
    // Taking the choice spends the token: a wrong or used token ends here with wahl_verfallen,
    // before any grant is asked.
    std::optional<OffeneWahl> genommen = wahl.offen_nehmen(*token);
    if (!genommen) return aufruf::ablehnen(wechseltext::wahl_verfallen());

    auto wechsel = std::make_shared<Wechsel>(
        Wechsel{app, ablage, wahl, std::move(*bestaetigt), std::move(*genommen), std::nullopt, std::nullopt, Pfad{}});
    // Runs once the exclusive grant is given; an answer ends the step at once, nullopt means the
    // answer comes later through anspruch.
    return ordner::Wechselschritt(
        [wechsel](ExklusiverGriff const& griff,
                  std::shared_ptr<Anspruch> const& anspruch) -> std::optional<aufruf::Rueckgabe> {
            griff_verlangen(griff);
            if (auto ende = wechsel->vorbereiten()) return std::move(*ende);
            // No worker waits for the move: its end goes on on one.
            umziehen_und_abschliessen(wechsel, anspruch);
            return std::nullopt;
        });
}

std::variant<aufruf::Rueckgabe, ordner::Wechselschritt> ordner_aufgeben(schale::App& app, Ablage& ablage,
                                                                        aufruf::Aufruf const& aufruf) {
    aufruf::Argumente args(aufruf);
    if (!args.gueltig()) return aufruf::ablehnen(args.fehler());
    auto bestaetigt = args.text("bestaetigt");
    if (!bestaetigt) return aufruf::ablehnen(bestaetigt.fehler());
    // Only the exact word aufgeben confirms giving up.
    if (*bestaetigt != "aufgeben") return aufruf::ablehnen(wechseltext::bestaetigung_fehlt());

    // Unlike the switch, the give-up answers within the step itself.
    return ordner::Wechselschritt(
        [&app, &ablage](ExklusiverGriff const& griff,
                        std::shared_ptr<Anspruch> const&) -> std::optional<aufruf::Rueckgabe> {
            return aufgeben_unter_sperre(app, ablage, griff);
        });
}

}  // namespace ordnerwahl
