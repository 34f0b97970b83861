/*
 * Turns the page's request to pick the account's folder into a pending choice. ordner_waehlen
 * checks the arguments and refuses while a switch runs or a local folder is open. With no name, or
 * with dialog set, it opens the folder dialog and finishes in its callback; otherwise it puts the
 * named folder in Documents. am_ort_waehlen checks the place or folder, and merken stores the
 * result as the pending OffeneWahl under a fresh token, which ordner_wechseln later takes.
 */
#include "ordnerwahl/waehlen.h"

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"
#include "ablage/fehler.h"
#include "ablage/pfad.h"
#include "ablage/inhalt.h"
#include "ablage/konto.h"
#include "ablage/pruefung.h"
#include "ablage/wahl.h"
#include "ordner/dialog.h"

namespace ordnerwahl {

using namespace ablage;

namespace fs = std::filesystem;
using aufruf::json;

namespace {

// The page gets the folder's exact text; a path without one cannot be shown
// back to the user truthfully, so the call fails instead.
gemeinsam::Ergebnis<json> befund_json(Pfad const& pfad, std::string const& art, Inhalt const& inhalt, bool lorvo,
                                      bool obsidian) {
    // The check is on the native bytes, so a path the system accepts that is not valid UTF-8 is
    // refused rather than sent as replaced text.
    if (!gemeinsam::ist_utf8(pfad.native()))
        return gemeinsam::fehlschlag("Der Ordnerpfad ist kein gültiger Text: " + gemeinsam::pfad_text(pfad));
    return json{{"pfad", pfad.native()}, {"art", art},           {"dateien", inhalt.dateien},
                {"ordner", inhalt.ordner}, {"gekuerzt", inhalt.gekuerzt}, {"lorvo", lorvo},
                {"obsidian", obsidian}};
}

// Names the word the page's confirmation must carry: art "inhalt" gives "uebernahme", anything
// else ("leer", "fortsetzen") gives "umzug"; vorbereiten refuses a word that does not match.
std::string bestaetigung_fuer(std::string const& art) { return art == "inhalt" ? "uebernahme" : "umzug"; }

// Every answer of one call carries the same former account folder, as text or null.
struct Antworten {
    json alt;

    json abgebrochen() const { return {{"abgebrochen", true}, {"alt", alt}}; }
    // A refusal is a normal answer: abgebrochen is false and the error is written under
    // "abgelehnt".
    json abgelehnt(ablage::Fehler const& f) const {
        json a{{"abgebrochen", false}};
        ablage::fehler_schreiben(a, "abgelehnt", f);
        a["alt"] = alt;
        return a;
    }
};

// The answer is built first: a failure must leave the earlier choice in place.
aufruf::Rueckgabe merken(Wahl& wahl, OffeneWahl offen, gemeinsam::Ergebnis<json> befund, Antworten const& antworten) {
    // A befund that failed rejects the call and leaves any earlier pending choice as it was.
    if (!befund) return aufruf::ablehnen(befund.fehler());
    // Each stored choice gets a new token, so the token of a choice it replaces no longer matches.
    offen.token = token_machen();
    json a{{"abgebrochen", false},
           {"token", offen.token},
           {"befund", std::move(*befund)},
           {"bestaetigung", bestaetigung_fuer(offen.art)},
           {"alt", antworten.alt}};
    // Set last, once the answer is complete, so the stored choice is always the one whose token
    // the answer carries.
    wahl.offen_setzen(std::move(offen));
    return a;
}

aufruf::Rueckgabe wahl_am_ort(Wahl& wahl, Pfad const& ort, std::string const& name, Pruefumfeld const& umfeld,
                           Antworten const& antworten) {
    auto k = ablage::kanonisch(ort);
    // Naming the account folder itself (place/name equal to it) gives a choice with schon_da set
    // and the folder's real content; confirming it changes nothing. A place that cannot be made
    // canonical skips this and goes to ort_pruefen.
    if (k && umfeld.konto_ordner && ablage::ordner_gleich(*k / name, *umfeld.konto_ordner)) {
        Pfad const& konto = *umfeld.konto_ordner;
        auto inhalt = inhalt_erfassen(konto);
        return merken(wahl, {"", konto, false, true, "leer"}, befund_json(konto, "leer", inhalt, true, false),
                      antworten);
    }
    auto ziel = ort_pruefen(ort, name, umfeld);
    if (!ziel) return antworten.abgelehnt(ziel.fehler());
    // A new folder is only marked for creation (anlegen) and reported empty; it is made when the
    // choice is confirmed.
    return merken(wahl, {"", *ziel, true, false, "leer"}, befund_json(*ziel, "leer", {}, false, false), antworten);
}

}  // namespace

std::string token_machen() {
    auto ms = gemeinsam::jetzt_ms();
    return "w" + std::to_string(ms) + "-" + std::to_string(gemeinsam::laufnummer());
}

namespace {

// The rest of ordner_waehlen once the place or folder is known.
aufruf::Rueckgabe am_ort_waehlen(Wahl& wahl, Pfad const& ort, std::optional<std::string> const& sauber,
                                 Pruefumfeld const& umfeld, Antworten const& antworten) {
    // With a name, ort is the place the new folder goes in; without one, ort is the folder itself
    // and its content decides art.
    if (sauber) return wahl_am_ort(wahl, ort, *sauber, umfeld, antworten);
    auto befund = ordner_pruefen(ort, umfeld);
    if (!befund) return antworten.abgelehnt(befund.fehler());
    auto const& b = *befund;
    return merken(wahl, {"", b.pfad, false, false, b.art},
                  befund_json(b.pfad, b.art, {b.dateien, b.ordner, b.gekuerzt}, b.lorvo, b.obsidian), antworten);
}

}  // namespace

void ordner_waehlen(schale::App& app, Ablage& ablage, aufruf::Aufruf aufruf, aufruf::Fertig fertig) {
    aufruf::Argumente args(aufruf);
    if (!args.gueltig()) return fertig(aufruf::ablehnen(args.fehler()));
    auto name = args.text_opt("name");
    if (!name) return fertig(aufruf::ablehnen(name.fehler()));
    auto dialog = args.bool_opt("dialog");
    if (!dialog) return fertig(aufruf::ablehnen(dialog.fehler()));

    Wahl& wahl = ablage.wahl();
    if (wahl.laeuft()) return fertig(aufruf::ablehnen(wechsel_laeuft));

    auto umfeld = pruefumfeld_sammeln(ablage);
    // Fixed before the dialog opens, so the answer names the former folder as it was when the call
    // came in.
    Antworten antworten{umfeld.konto_ordner ? json(gemeinsam::pfad_text(*umfeld.konto_ordner)) : json(nullptr)};
    if (lokal_offen(ablage.liste())) return fertig(antworten.abgelehnt(ablage::fehler::lokal_offen()));

    std::optional<std::string> sauber;
    if (*name) {
        auto n = name_pruefen(**name);
        if (!n) return fertig(antworten.abgelehnt(n.fehler()));
        sauber = *n;
    }

    // A name without dialog goes straight into Documents; a name with dialog true lets the user
    // pick the place it goes in.
    if (!sauber || dialog->value_or(false)) {
        std::optional<Pfad> start;
        // The dialog opens beside the current account folder; a folder with no parent gives no
        // start.
        if (umfeld.konto_ordner && umfeld.konto_ordner->has_parent_path()) start = umfeld.konto_ordner->parent_path();
        // No thread waits while the dialog is open; the rest runs once it answered.
        ordner::ordner_dialog(
            app, sauber ? "Ort für den Ordner von Lorvo wählen" : "Ordner für Lorvo wählen", start,
            [&wahl, sauber, umfeld, antworten, fertig](ordner::Ordnerwahl d) {
                // Everything the callback needs is captured by value except wahl, which lives in
                // ablage.
                fertig(aufruf::geschuetzt([&]() -> aufruf::Rueckgabe {
                    if (!d) return aufruf::ablehnen(d.fehler());
                    // A dialog closed without a folder is a cancel, not a refusal.
                    if (!*d) return antworten.abgebrochen();
                    return am_ort_waehlen(wahl, **d, sauber, umfeld, antworten);
                }));
            });
        return;
    }
    auto dokumente = ablage.orte().bekannter_ordner(sys::BekannterOrdner::dokumente);
    // Without the dialog Documents is the place; if the system does not know it the call fails.
    if (!dokumente) return fertig(aufruf::ablehnen("Der Ordner Dokumente ist unbekannt"));
    fertig(aufruf::geschuetzt([&] { return am_ort_waehlen(wahl, *dokumente, sauber, umfeld, antworten); }));
}

}  // namespace ordnerwahl
