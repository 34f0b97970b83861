/*
 * Decides whether a folder can become a Lorvo folder, or whether a place can take a new one, and
 * gathers the surroundings these checks compare against. ordner_pruefen and ort_pruefen first
 * resolve the path, then refuse with the first Fehler in a fixed order: not text, system trees,
 * account folder, list and app folders, network, and a failed write probe. pruefumfeld_sammeln
 * collects the home, app, program, known, list and account folders from the Ablage for these
 * checks.
 */
#include "ablage/pruefung.h"

#include <cstdlib>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"
#include "ablage/eintrag.h"
#include "ablage/liste.h"
#include "ablage/marke.h"
#include "ablage/inhalt.h"
#include "ablage/konto.h"
#include "system/datei.h"
#include "system/netz.h"
#include "system/prozess.h"

namespace ablage {

namespace fs = std::filesystem;
using gemeinsam::Ergebnis;

namespace {

bool gleich(Pfad const& a, Pfad const& b) { return ordner_gleich(a, b); }

bool ist_ordner(Pfad const& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::string ohne_blanks(std::string t) {
    // After name_bereinigen the only white space left is the single blank.
    std::size_t a = t.find_first_not_of(' ');
    // An all-blank text gives an empty string; otherwise it keeps the span from the first to the
    // last non-blank, so "  ab " gives "ab".
    if (a == std::string::npos) return {};
    return t.substr(a, t.find_last_not_of(' ') - a + 1);
}

// Upper-cases ASCII letters only, then matches the device names CON, PRN, AUX and NUL, or COM or
// LPT with a single digit. So "com1" matches, but "COM10" does not.
bool reserviert(std::string stamm) {
    for (char& c : stamm)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (stamm == "CON" || stamm == "PRN" || stamm == "AUX" || stamm == "NUL") return true;
    return stamm.size() == 4 && (stamm.starts_with("COM") || stamm.starts_with("LPT")) && stamm[3] >= '0' &&
           stamm[3] <= '9';
}

// The trees the variables name, and the home's own data trees.
std::vector<Pfad> systembaeume(std::optional<Pfad> const& heim) {
    std::vector<Pfad> baeume;
    for (char const* variable : {"SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "ProgramData"}) {
        char const* wert = std::getenv(variable);
        // An empty value names no folder; as a path it would contain every other one.
        if (wert && *wert && gemeinsam::ist_utf8(wert)) baeume.emplace_back(wert);
    }
    if (heim) baeume.push_back(*heim / "AppData");
    if (heim)
        for (char const* p : {".config", ".local", ".cache"}) baeume.push_back(*heim / p);
    return baeume;
}

// The Linux system's own trees below the root.
std::vector<Pfad> linux_baeume() {
    std::vector<Pfad> baeume;
    for (char const* p : {"/usr", "/etc", "/bin", "/sbin", "/opt", "/var", "/boot", "/dev", "/proc", "/sys", "/run",
                          "/srv"})
        baeume.emplace_back(p);
    std::error_code ec;
    // Each root entry whose name starts with "lib", such as lib or lib64, is added. An error ends
    // the scan with what was found so far.
    for (auto it = fs::directory_iterator("/", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().starts_with("lib")) baeume.push_back(it->path());
    return baeume;
}

// What the user owns inside those trees: the home (HOME may lie below /var),
// the homes of Fedora's atomic desktops, removable media, and network mounts
// (GNOME's shares lie below /run/user), which the network check then names.
bool dem_nutzer(Pfad const& pfad, std::optional<Pfad> const& heim) {
    if (heim && liegt_in_oder_gleich(pfad, *heim)) return true;
    for (char const* p : {"/var/home", "/run/media"})
        if (liegt_in_oder_gleich(pfad, kanonisch_oder_selbst(p))) return true;
    return sys::netzlaufwerk(pfad);
}

// Program folders are refused only when the candidate equals or lies inside one, so a parent of
// the executable's folder passes here. App folders are refused in both directions.
bool app_beruehrt(Pfad const& kandidat, Pruefumfeld const& u) {
    for (auto const& a : u.app_ordner) {
        Pfad k = kanonisch_oder_selbst(a);
        if (liegt_in_oder_gleich(kandidat, k) || liegt_in_oder_gleich(k, kandidat)) return true;
    }
    for (auto const& p : u.programm_ordner)
        if (liegt_in_oder_gleich(kandidat, kanonisch_oder_selbst(p))) return true;
    return false;
}

}  // namespace

// Answers "wurzel" for a path with no normal component (for example "/" or "/./.."). It answers
// "system" for the folder holding the home, or for anything inside the system trees, and none
// otherwise.
std::optional<std::string_view> systemordner(Pfad const& pfad, std::optional<Pfad> const& heim) {
    bool normal = false;
    for (auto const& teil : pfad.relative_path())
        if (!teil.empty() && teil != "." && teil != "..") normal = true;
    if (!normal) return "wurzel";
    if (heim && !heim->relative_path().empty()) {
        // lexically_normal keeps a trailing slash as an empty filename, so /home/u/ first becomes
        // /home/u, and the next parent_path gives /home.
        Pfad eltern = heim->lexically_normal();
        if (!eltern.has_filename()) eltern = eltern.parent_path();
        eltern = eltern.parent_path();
        if (gleich(kanonisch_oder_selbst(eltern), pfad)) return "system";
    }
    for (auto const& baum : systembaeume(heim))
        if (liegt_in_oder_gleich(pfad, kanonisch_oder_selbst(baum))) return "system";
    for (auto const& baum : linux_baeume())
        if (liegt_in_oder_gleich(pfad, kanonisch_oder_selbst(baum))) return dem_nutzer(pfad, heim) ? std::nullopt
                                                                                                    : std::optional<std::string_view>("system");
    return std::nullopt;
}

bool schreibprobe(Pfad const& ordner) {
    // The process id and run number keep probe names from this and other processes apart.
    std::string name = std::string(gemeinsam::tmp_praefix) + "probe-" + std::to_string(sys::prozess_id()) + "-" +
                       std::to_string(gemeinsam::laufnummer());
    auto h = sys::ordner_oeffnen(ordner);
    if (!h) return false;
    bool ok = false;
    if (auto datei = sys::exklusiv_anlegen(*h, name)) {
        ok = bool(sys::alles_schreiben(*datei, "lorvo"));
        *datei = sys::Handle();
        (void)sys::entfernen(*h, name, false);
    }
    return ok;
}

Ergebnis<std::string, Fehler> name_pruefen(std::string_view text) {
    using E = Ergebnis<std::string, Fehler>;
    auto bereinigt = name_bereinigen(text);
    if (!bereinigt) return E::fehler(fehler::name_ordnername());
    std::string name = *bereinigt;
    for (char& c : name)
        if (std::string_view(R"(\/:*?"<>|)").find(c) != std::string_view::npos) c = '-';
    name.erase(0, name.find_first_not_of('.'));
    std::size_t ende = name.find_last_not_of(". ");
    name.erase(ende == std::string::npos ? 0 : ende + 1);
    name = ohne_blanks(name);
    if (name.empty()) return E::fehler(fehler::name_ordnername());
    // The stem is the part before the first dot, so "con.txt" and "Aux .md" are refused too.
    if (reserviert(ohne_blanks(name.substr(0, name.find('.'))))) return E::fehler(fehler::name_ordnername());
    return name;
}

Ergebnis<Befund, Fehler> ordner_pruefen(Pfad const& pfad, Pruefumfeld const& u) {
    using E = Ergebnis<Befund, Fehler>;
    auto k = kanonisch(pfad);
    if (!k) return E::fehler(fehler::fehlt_ordner());
    if (!ist_ordner(*k)) return E::fehler(fehler::kein_ordner());
    if (!gemeinsam::ist_utf8(k->native())) return E::fehler(fehler::kein_text(gemeinsam::pfad_text(*k)));
    if (systemordner(*k, u.heim)) return E::fehler(fehler::system_ordner());
    if (u.konto_ordner) {
        // The account checks go from equal to inside to containing, so the same folder reports
        // gleich rather than im_alten_ordner, although liegt_in_oder_gleich also holds for equal
        // folders.
        if (gleich(*k, *u.konto_ordner)) return E::fehler(fehler::gleich());
        if (liegt_in_oder_gleich(*k, *u.konto_ordner)) return E::fehler(fehler::im_alten_ordner());
        if (liegt_in_oder_gleich(*u.konto_ordner, *k)) return E::fehler(fehler::enthaelt_alten());
    }
    if (auto f = ueberschneidung_pruefen(*k, u.listen_ordner)) return E::fehler(*f);
    for (auto const& b : u.bekannte_ordner)
        if (gleich(kanonisch_oder_selbst(b), *k)) return E::fehler(fehler::zu_gross());
    if (app_beruehrt(*k, u)) return E::fehler(fehler::app_ordner());
    if (netzpfad(*k)) return E::fehler(fehler::netz());
    // The write probe runs last, so it creates a file only in a folder that passed every other
    // check.
    if (!schreibprobe(*k)) return E::fehler(fehler::schreibschutz_ordner());

    Befund b;
    b.pfad = *k;
    auto marke = marke_lesen(*k);
    std::error_code ec;
    // A link named .obsidian is no vault of this folder.
    b.obsidian = fs::symlink_status(*k / ".obsidian", ec).type() == fs::file_type::directory;
    auto inhalt = inhalt_erfassen(*k);
    b.dateien = inhalt.dateien;
    b.ordner = inhalt.ordner;
    b.gekuerzt = inhalt.gekuerzt;
    b.lorvo = marke.has_value();
    // fortsetzen needs a marker with status umzug whose von names the current account folder.
    // Otherwise the answer is inhalt when the counted content holds any file or folder, else leer.
    bool fortsetzen = u.konto_ordner && marke && marke->status == status_umzug && marke->von &&
                      gleich(Pfad(*marke->von), *u.konto_ordner);
    b.art = fortsetzen ? "fortsetzen" : (b.dateien + b.ordner > 0 ? "inhalt" : "leer");
    return b;
}

// When the name is taken by any entry, a dangling link included, freier_name picks another. The
// later checks then run on a target that does not exist yet.
Ergebnis<Pfad, Fehler> ort_pruefen(Pfad const& ort, std::string const& name, Pruefumfeld const& u) {
    using E = Ergebnis<Pfad, Fehler>;
    auto k = kanonisch(ort);
    if (!k) return E::fehler(fehler::fehlt_ort());
    if (!ist_ordner(*k)) return E::fehler(fehler::kein_ordner());
    if (!gemeinsam::ist_utf8(k->native())) return E::fehler(fehler::kein_text(gemeinsam::pfad_text(*k)));
    std::string frei = name;
    std::error_code ec;
    auto st = fs::symlink_status(*k / name, ec);
    if (!ec && st.type() != fs::file_type::not_found) {
        auto n = freier_name(*k, name);
        if (!n) return E::fehler(fehler::name_kein_freier());
        frei = *n;
    }
    Pfad ziel = *k / frei;
    if (systemordner(ziel, u.heim)) return E::fehler(fehler::system_ort());
    // Only lying inside the account folder is refused; a new folder cannot contain the existing
    // account folder.
    if (u.konto_ordner && liegt_in_oder_gleich(ziel, *u.konto_ordner)) return E::fehler(fehler::im_alten_ort());
    if (app_beruehrt(ziel, u)) return E::fehler(fehler::app_ort());
    if (auto f = ueberschneidung_pruefen(ziel, u.listen_ordner)) return E::fehler(*f);
    // The network check and the write probe use the place itself, since the target does not exist
    // yet.
    if (netzpfad(*k)) return E::fehler(fehler::netz());
    if (!schreibprobe(*k)) return E::fehler(fehler::schreibschutz_ort());
    return ziel;
}

gemeinsam::Status listenmarke_setzen(Pfad const& ordner, std::string const& id) {
    Marke m;
    m.v = 1;
    m.status = std::string(status_liste);
    m.am = gemeinsam::jetzt_s();
    m.id = id;
    return marke_schreiben(ordner / marken_name, m);
}

// Collects the paths under the list's mutex, so the checks later run without holding it.
std::vector<Pfad> lokale_pfade(Liste const& liste) {
    return liste.lesen([](Ordnerliste const& l) {
        std::vector<Pfad> pfade;
        for (auto const& e : l.ordner)
            if (e.art == art_lokal && e.pfad) pfade.emplace_back(*e.pfad);
        return pfade;
    });
}

Pruefumfeld pruefumfeld_sammeln(Ablage const& ablage) {
    sys::Orte const& orte = ablage.orte();
    Pruefumfeld u;
    std::optional<Pfad> heim = orte.bekannter_ordner(sys::BekannterOrdner::profil);
    if (heim) u.heim = kanonisch_oder_selbst(*heim);

    using sys::AppOrdner;
    // The shell names no log folder of its own.
    for (auto art : {AppOrdner::daten, AppOrdner::konfig, AppOrdner::cache, AppOrdner::lokal})
        if (auto p = orte.app_ordner(art)) u.app_ordner.push_back(*p);
    if (heim) u.app_ordner.push_back(*heim / "Library" / "WebKit" / std::string(sys::app_kennung));

    // Resources lie beside the executable; no bundle folder exists on this platform.
    if (auto exe = sys::programmpfad()) u.programm_ordner.push_back(exe->parent_path());

    using sys::BekannterOrdner;
    for (auto art : {BekannterOrdner::dokumente, BekannterOrdner::desktop, BekannterOrdner::downloads,
                     BekannterOrdner::bilder, BekannterOrdner::musik, BekannterOrdner::videos,
                     BekannterOrdner::oeffentlich})
        if (auto p = orte.bekannter_ordner(art)) u.bekannte_ordner.push_back(*p);
    if (u.heim) u.bekannte_ordner.push_back(*u.heim);

    for (auto const& p : lokale_pfade(ablage.liste())) u.listen_ordner.push_back({p, false});

    // kanonisch gives none for an account folder that does not exist, which leaves out the account
    // checks.
    if (auto konto = kontoordner_pfad(ablage.wahl(), orte)) u.konto_ordner = kanonisch(*konto);
    return u;
}

}  // namespace ablage
