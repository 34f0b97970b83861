#include "schale/gtk/einzeln.h"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "schale/schale.h"
#include "system/datei.h"
#include "system/instanz.h"
#include "system/ordner.h"

namespace schale::gtk {

namespace {

using Uhr = std::chrono::steady_clock;

// How long a second start waits for the running instance (to answer, or to
// end a quit whose page does not confirm: the watchdog's 2 s and the exit),
// and how long the running instance waits for a hand-over to arrive whole.
constexpr auto wartefrist = std::chrono::milliseconds(3000);
constexpr auto klopfpause = std::chrono::milliseconds(50);
constexpr unsigned lesefrist_ms = 2000;
constexpr std::size_t hoechstens_bytes = 1 << 20;
constexpr char sperr_name[] = "instanz.lock";
constexpr char sockel_name[] = "instanz.sock";
// The socket's folder in the configuration folder when the runtime folder
// is unset or cannot be trusted.
constexpr char privat_name[] = "instanz";
// The answer of an instance that took the hand-over.
constexpr char angenommen = 'j';

std::string fehlertext(int fehler) {
    return std::strerror(fehler);
}

using Ordner = gemeinsam::Ergebnis<sys::Handle>;

// A folder handle worth coordinating in: a real folder (no link), ours, and
// closed to everyone else (tightened when it is ours but open). Otherwise
// why not.
Ordner vertrauter_ordner(std::string const& pfad) {
    if (auto neu = sys::ordner_anlegen(pfad, 0700); !neu && neu.os() != EEXIST)
        return gemeinsam::fehlschlag(fehlertext(neu.os()));
    auto fd = sys::ordner_oeffnen(pfad, false);
    if (!fd)
        return gemeinsam::fehlschlag(fd.os() == ELOOP || fd.os() == ENOTDIR
                                         ? "kein Ordner, sondern eine Verknüpfung oder Datei"
                                         : fehlertext(fd.os()));
    auto st = sys::metadaten(*fd, "", true);
    if (!st || st->art != sys::Art::ordner) return gemeinsam::fehlschlag("kein Ordner");
    if (st->besitzer != getuid()) return gemeinsam::fehlschlag("gehört einem anderen Benutzer");
    if (st->rechte & 077)
        if (auto r = sys::rechte_setzen(*fd, 0700); !r)
            return gemeinsam::fehlschlag("lässt sich nicht auf 0700 setzen: " + fehlertext(r.os()));
    return fd;
}

// A folder named by the lock file, opened for a connection: it must be a
// private folder of ours, as the holder made it.
std::optional<sys::Handle> privater_ordner(std::string const& pfad) {
    if (pfad.empty() || pfad.front() != '/') return std::nullopt;
    auto fd = sys::ordner_oeffnen(pfad, false);
    if (!fd) return std::nullopt;
    auto st = sys::metadaten(*fd, "", true);
    if (st && st->art == sys::Art::ordner && st->besitzer == getuid() && !(st->rechte & 077))
        return std::move(*fd);
    return std::nullopt;
}

// The runtime folder's place for our socket when it is set, a real folder of
// ours and closed to others (else someone else could swap our folder inside
// it); why not when it cannot be trusted. Unset gives nothing.
std::optional<gemeinsam::Ergebnis<std::string>> laufzeitordner() {
    char const* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (!xdg || !*xdg) return std::nullopt;
    if (*xdg != '/') return gemeinsam::fehlschlag("kein absoluter Pfad");
    auto st = sys::metadaten(sys::Pfad(xdg), false);
    if (!st) return gemeinsam::fehlschlag(fehlertext(st.os()));
    if (st->art != sys::Art::ordner) return gemeinsam::fehlschlag("kein Ordner");
    if (st->besitzer != getuid()) return gemeinsam::fehlschlag("gehört einem anderen Benutzer");
    if (st->rechte & 022) return gemeinsam::fehlschlag("für andere beschreibbar");
    return std::string(xdg) + "/lorvo-desktop";
}

// The folders the locks guard: the configuration folder and the data
// folder, those that can be named.
std::vector<std::string> geschuetzte_pfade() {
    std::vector<std::string> pfade;
    for (auto basis : {sys::konfig_basis(), sys::daten_basis()})
        if (basis) pfade.push_back((*basis / std::string(kennung)).string());
    return pfade;
}

// Such a folder, made when missing. A link there is the user's own
// arrangement and followed.
Ordner schutzordner(std::string const& pfad) {
    if (g_mkdir_with_parents(pfad.c_str(), 0700) != 0) return gemeinsam::fehlschlag(fehlertext(errno));
    auto fd = sys::ordner_oeffnen(pfad);
    if (!fd) return gemeinsam::fehlschlag(fehlertext(fd.os()));
    return fd;
}

// The lock file, never through a link and only a regular file of ours.
Ordner sperre_oeffnen(sys::Handle const& ordner) {
    auto fd = sys::sperrdatei_oeffnen(ordner, sperr_name);
    if (!fd)
        return gemeinsam::fehlschlag(fd.os() == ELOOP    ? "eine Verknüpfung"
                                     : fd.os() == EISDIR ? "ein Ordner"
                                                         : fehlertext(fd.os()));
    auto st = sys::metadaten(*fd, "", true);
    if (!st || st->art != sys::Art::datei) return gemeinsam::fehlschlag("keine Datei");
    if (st->besitzer != getuid()) return gemeinsam::fehlschlag("gehört einem anderen Benutzer");
    return fd;
}

// The socket under its name in `ordner` is still the one bound there.
bool noch_da(sys::Handle const& ordner, std::uint64_t geraet, std::uint64_t inode) {
    auto st = sys::metadaten(ordner, sockel_name, false);
    return st && st->art == sys::Art::sockel && st->geraet == geraet && st->inode == inode;
}

bool gleich(gemeinsam::Ergebnis<sys::Metadaten> const& a, gemeinsam::Ergebnis<sys::Metadaten> const& b) {
    return a && b && a->geraet == b->geraet && a->inode == b->inode;
}

// The lock file's name in `ordner` still names the file `datei` (it may have
// been deleted or replaced since it was opened).
bool steht(sys::Handle const& ordner, sys::Handle const& datei) {
    return gleich(sys::metadaten(ordner, sperr_name, false), sys::metadaten(datei, "", true));
}

// What the holder wrote into the lock file: its socket's folder.
std::string sperre_lesen(sys::Handle const& sperre) {
    std::string inhalt(4096, '\0');
    auto n = sys::lesen_ab(sperre, inhalt.data(), inhalt.size(), 0);
    inhalt.resize(n ? *n : 0);
    if (auto ende = inhalt.find('\n'); ende != std::string::npos)
        inhalt.resize(ende);
    else
        inhalt.clear();  // not written whole yet
    return inhalt;
}

// Message: working folder, then each argument, each ended by a NUL byte.
std::string nachricht(int argc, char** argv) {
    std::string n;
    char* cwd = getcwd(nullptr, 0);
    n += cwd ? cwd : "";
    std::free(cwd);
    n.push_back('\0');
    for (int i = 0; i < argc; ++i) {
        n += argv[i];
        n.push_back('\0');
    }
    return n;
}

enum class Uebergabe { angenommen, nicht_erreicht, stumm };

// Hands the start over to the instance whose socket lies in `ordner`:
// taken once it answers so; not reached when nothing listens there, a
// stranger does, or the instance closes without taking it (it is quitting);
// silent when it took the connection but never answered by the deadline.
Uebergabe uebergeben(sys::Handle const& ordner, std::string const& daten, Uhr::time_point frist) {
    auto s = sys::verbinden(ordner, sockel_name, frist);
    if (!s) return Uebergabe::nicht_erreicht;
    // Only an instance of our own user gets the arguments.
    auto wer = sys::gegenseite(*s);
    if (!wer || *wer != getuid()) return Uebergabe::nicht_erreicht;
    if (auto w = sys::senden(*s, daten, frist); !w)
        return w.os() == ETIMEDOUT ? Uebergabe::stumm : Uebergabe::nicht_erreicht;
    char antwort = 0;
    auto n = sys::empfangen(*s, &antwort, 1, frist);
    if (!n) return n.os() == ETIMEDOUT ? Uebergabe::stumm : Uebergabe::nicht_erreicht;
    return *n == 1 && antwort == angenommen ? Uebergabe::angenommen : Uebergabe::nicht_erreicht;
}

std::pair<std::vector<std::string>, std::string> zerlegen(std::string const& daten) {
    std::vector<std::string> teile;
    std::size_t start = 0;
    for (std::size_t i = 0; i < daten.size(); ++i)
        if (daten[i] == '\0') {
            teile.emplace_back(daten.substr(start, i - start));
            start = i + 1;
        }
    std::string cwd = teile.empty() ? std::string() : teile.front();
    if (!teile.empty()) teile.erase(teile.begin());
    return {std::move(teile), std::move(cwd)};
}

}  // namespace

// One hand-over being read, with its own deadline.
struct Einzeln::Verbindung {
    sys::Handle fd;
    Uhr::time_point frist;
    std::string daten;
};

std::string Einzeln::Sperre::pfad() const {
    return ordner_pfad + "/" + sperr_name;
}

std::optional<int> Einzeln::erste_instanz(int argc, char** argv) {
    // No folder of the user can be named: nothing there to guard.
    for (auto const& pfad : geschuetzte_pfade()) {
        auto ordner = schutzordner(pfad);
        if (!ordner) {
            std::fprintf(stderr, "Lorvo-Desktop: %s lässt sich nicht anlegen (%s); Lorvo startet nicht\n",
                         pfad.c_str(), ordner.fehler().c_str());
            return 1;
        }
        // Both variables naming one folder: it holds one lock.
        auto st = sys::metadaten(*ordner, "", true);
        bool schon = false;
        for (auto const& s : sperren_) schon = schon || gleich(st, sys::metadaten(s.ordner, "", true));
        if (!schon) sperren_.push_back(Sperre{pfad, std::move(*ordner), {}});
    }
    if (sperren_.empty()) return std::nullopt;

    // The locks first, before anything of the configuration or data is read;
    // while one is held by another, knock (each opening of a lock file asks
    // the holder to check its socket) and hand over, or take them once the
    // holder has ended. A holder that quits takes no hand-over. A lock taken
    // on a file whose name has moved on guards nothing: again.
    auto frist = Uhr::now() + wartefrist;
    std::string daten;
    std::size_t gehalten = 0;  // the lock another holds
    for (;;) {
        gehalten = sperren_.size();
        bool wackelt = false;
        for (std::size_t i = 0; i < sperren_.size() && gehalten == sperren_.size() && !wackelt; ++i) {
            auto& s = sperren_[i];
            auto sperre = sperre_oeffnen(s.ordner);
            if (!sperre) {
                std::fprintf(
                    stderr,
                    "Lorvo-Desktop: die Sperre %s lässt sich nicht öffnen (%s); Lorvo startet nicht\n",
                    s.pfad().c_str(), sperre.fehler().c_str());
                return 1;
            }
            s.datei = std::move(*sperre);
            auto genommen = sys::sperre_nehmen(s.datei);
            if (!genommen) {
                std::fprintf(
                    stderr,
                    "Lorvo-Desktop: die Sperre %s lässt sich nicht setzen (%s); Lorvo startet nicht\n",
                    s.pfad().c_str(), fehlertext(genommen.os()).c_str());
                return 1;
            }
            if (!*genommen)
                gehalten = i;
            else if (!steht(s.ordner, s.datei))
                wackelt = true;
        }
        if (!wackelt && gehalten == sperren_.size()) {
            auto h = halten();
            if (!h) {
                std::fprintf(stderr, "Lorvo-Desktop: %s; Lorvo startet nicht\n", h.fehler().c_str());
                return 1;
            }
            if (*h) return std::nullopt;
            wackelt = true;
        }
        std::optional<sys::Handle> ordner;
        if (gehalten < sperren_.size()) ordner = privater_ordner(sperre_lesen(sperren_[gehalten].datei));
        for (auto& s : sperren_) s.datei = sys::Handle();
        if (ordner) {
            if (daten.empty()) daten = nachricht(argc, argv);
            auto u = uebergeben(*ordner, daten, frist);
            ordner.reset();
            if (u == Uebergabe::angenommen) return 0;
            if (u == Uebergabe::stumm) {
                std::fprintf(stderr, "Lorvo-Desktop: die laufende Instanz hat nicht geantwortet\n");
                return 0;
            }
        }
        if (wackelt && Uhr::now() < frist) continue;
        if (Uhr::now() + klopfpause >= frist) break;
        std::this_thread::sleep_for(klopfpause);
    }
    std::fprintf(
        stderr,
        "Lorvo-Desktop: eine andere Instanz hält die Sperre %s, ist aber nicht erreichbar; Lorvo startet "
        "nicht\n",
        sperren_[gehalten < sperren_.size() ? gehalten : 0].pfad().c_str());
    return 1;
}

// The locks are ours: choose the socket's folder, write it into the lock
// files, and answer later starts from now on.
gemeinsam::Ergebnis<bool> Einzeln::halten() {
    ordner_ = sys::Handle();
    std::string ort, grund;  // the runtime folder's place, when it was not taken, and why
    if (auto laufzeit = laufzeitordner()) {
        if (!*laufzeit) {
            ort = std::getenv("XDG_RUNTIME_DIR");
            grund = laufzeit->fehler();
        } else if (auto ordner = vertrauter_ordner(**laufzeit)) {
            ordner_ = std::move(*ordner);
            ordner_pfad_ = **laufzeit;
        } else {
            ort = **laufzeit;
            grund = ordner.fehler();
        }
    }
    if (!ordner_) {
        std::string privat = sperren_.front().ordner_pfad + "/" + privat_name;
        auto ordner = vertrauter_ordner(privat);
        if (!ordner)
            return gemeinsam::fehlschlag(privat + " taugt nicht für den Sockel der Instanz (" +
                                         ordner.fehler() + ")");
        ordner_ = std::move(*ordner);
        ordner_pfad_ = privat;
        // Unset is usual (ssh, cron); a runtime folder that cannot be trusted is worth a word.
        if (!grund.empty())
            std::fprintf(
                stderr,
                "Lorvo-Desktop: %s ist kein sicherer Ort für die Abstimmung der Instanzen (%s); der Sockel "
                "liegt in %s\n",
                ort.c_str(), grund.c_str(), privat.c_str());
    }
    inhalt_ = ordner_pfad_ + "\n";
    for (auto const& s : sperren_) {
        auto geschrieben = sys::kuerzen(s.datei, 0);
        if (geschrieben) geschrieben = sys::alles_schreiben_ab(s.datei, inhalt_, 0);
        if (!geschrieben)
            return gemeinsam::fehlschlag("die Sperre " + s.pfad() + " lässt sich nicht beschreiben (" +
                                         fehlertext(geschrieben.os()) + ")");
    }
    for (auto const& s : sperren_)
        if (!steht(s.ordner, s.datei)) return false;

    auto beobachtung = sys::beobachtung_anlegen();
    auto wecker = sys::wecker_anlegen();
    if (!beobachtung || !wecker)
        return gemeinsam::fehlschlag("die Sperre lässt sich nicht bewachen (" +
                                     fehlertext(beobachtung ? wecker.os() : beobachtung.os()) + ")");
    beobachtung_ = std::move(*beobachtung);
    wecker_ = std::move(*wecker);
    // A later start opens a lock file first: then the socket is checked and
    // made again when it was removed or replaced. A lock file deleted or
    // replaced is made and locked again at once.
    for (auto const& s : sperren_) {
        auto o = sys::oeffnungen_beobachten(beobachtung_, s.datei);
        if (o) o = sys::namen_beobachten(beobachtung_, s.ordner);
        if (!o)
            return gemeinsam::fehlschlag("die Sperre " + s.pfad() + " lässt sich nicht bewachen (" +
                                         fehlertext(o.os()) + ")");
    }
    binden();
    try {
        faden_ = std::thread([this] { faden(); });
    } catch (std::system_error const& e) {
        return gemeinsam::fehlschlag(std::string("kein Faden für die Abstimmung der Instanzen (") + e.what() +
                                     ")");
    }
    return true;
}

void Einzeln::hoeren(Rueckruf rueckruf) {
    rueckruf_ = std::move(rueckruf);
    hoert_ = true;
    for (auto& daten : std::exchange(wartend_, {})) zustellen(std::move(daten));
}

// On the main loop.
void Einzeln::zustellen(std::string daten) {
    if (!hoert_) {
        wartend_.push_back(std::move(daten));
        return;
    }
    auto [argumente, cwd] = zerlegen(daten);
    if (rueckruf_) rueckruf_(argumente, cwd);
}

void Einzeln::faden() {
    for (;;) {
        std::vector<sys::Handle const*> handles{&wecker_, &beobachtung_};
        for (auto const& v : verbindungen_) handles.push_back(&v->fd);
        bool mit_sockel = bool(sockel_);
        if (mit_sockel) handles.push_back(&sockel_);
        int ms = -1;
        auto jetzt = Uhr::now();
        for (auto const& v : verbindungen_) {
            auto rest = std::chrono::ceil<std::chrono::milliseconds>(v->frist - jetzt).count();
            rest = std::max<decltype(rest)>(rest, 0);
            if (ms < 0 || rest < ms) ms = int(rest);
        }
        auto bereit = sys::lesbar(handles, ms);
        if (!bereit || halt_) return;
        jetzt = Uhr::now();
        std::size_t i = 2;
        for (auto it = verbindungen_.begin(); it != verbindungen_.end(); ++i) {
            auto& v = **it;
            bool fertig = false, vollstaendig = false;
            if ((*bereit)[i]) {
                char puffer[4096];
                for (;;) {
                    auto n = sys::lesen(v.fd, puffer, sizeof puffer);
                    if (n && *n > 0 && v.daten.size() + *n <= hoechstens_bytes) {
                        v.daten.append(puffer, *n);
                        continue;
                    }
                    if (!n && n.os() == EAGAIN) break;
                    fertig = true;
                    vollstaendig = n && *n == 0;
                    break;
                }
            }
            // A client that stops sending is dropped without an answer.
            if (!fertig && jetzt >= v.frist) fertig = true;
            if (!fertig) {
                ++it;
                continue;
            }
            if (vollstaendig) {
                std::lock_guard<std::mutex> l(antwort_);
                if (!beendet_ && sys::alles_schreiben(v.fd, std::string_view(&angenommen, 1))) {
                    // Acted on by the main loop, once it runs (after the window is made).
                    g_main_context_invoke_full(
                        nullptr, G_PRIORITY_DEFAULT,
                        [](gpointer p) -> gboolean {
                            auto* z = static_cast<std::pair<Einzeln*, std::string>*>(p);
                            z->first->zustellen(std::move(z->second));
                            return G_SOURCE_REMOVE;
                        },
                        new std::pair<Einzeln*, std::string>(this, std::move(v.daten)),
                        [](gpointer p) { delete static_cast<std::pair<Einzeln*, std::string>*>(p); });
                }
            }
            it = verbindungen_.erase(it);
        }
        if (mit_sockel && (*bereit)[i]) verbindungen_annehmen();
        if ((*bereit)[0]) {
            sys::verwerfen(wecker_);
            if (beendet_) {
                // Hand-overs not yet taken are closed unanswered: their starts wait for the lock.
                verbindungen_.clear();
                if (sockel_ && noch_da(ordner_, sockel_geraet_, sockel_inode_))
                    (void)sys::entfernen(ordner_, sockel_name, false);
                sockel_schliessen();
            }
        }
        if ((*bereit)[1]) {
            sys::verwerfen(beobachtung_);
            pruefen();
        }
    }
}

// A lock file whose content was changed is written again. One whose name no
// longer names it is made and locked again, unless
// what lies there now is held by another (a start that came in between: it
// then finds its own name moved on, or runs as the holder).
void Einzeln::pruefen() {
    for (auto& s : sperren_) {
        if (steht(s.ordner, s.datei)) {
            // Emptied or overwritten in place: a start reads the socket's folder there.
            if (sperre_lesen(s.datei) + "\n" != inhalt_ && sys::kuerzen(s.datei, 0))
                (void)sys::alles_schreiben_ab(s.datei, inhalt_, 0);
            continue;
        }
        if (auto da = sys::zum_lesen_oeffnen(s.ordner, sperr_name)) {
            auto frei = sys::sperre_nehmen(*da);
            if (frei && !*frei) continue;
        }
        auto neu = sys::sperrdatei_ersetzen(s.ordner, sperr_name, inhalt_);
        if (!neu) continue;
        s.datei = std::move(*neu);
        (void)sys::oeffnungen_beobachten(beobachtung_, s.datei);
    }
    sockel_pruefen();
}

void Einzeln::sockel_schliessen() {
    sockel_ = sys::Handle();
}

void Einzeln::binden() {
    sockel_schliessen();
    (void)sys::entfernen(ordner_, sockel_name, false);
    auto sockel = sys::sockel_binden(ordner_, sockel_name);
    if (!sockel) return;
    auto st = sys::metadaten(ordner_, sockel_name, false);
    if (!st) return;
    sockel_ = std::move(*sockel);
    sockel_geraet_ = st->geraet;
    sockel_inode_ = st->inode;
    // A stranger who connects before this is refused by the peer check.
    (void)sys::rechte_setzen(ordner_, sockel_name, 0600);
}

void Einzeln::sockel_pruefen() {
    if (beendet_) return;
    // The folder itself may have gone (a cleaned runtime folder): make it again
    // where the lock file says, or fall back to binding in the held handle.
    auto jetzt = sys::metadaten(sys::Pfad(ordner_pfad_), false);
    auto gehalten = sys::metadaten(ordner_, "", true);
    if (!gleich(jetzt, gehalten)) {
        auto neu = vertrauter_ordner(ordner_pfad_);
        if (!neu) return;
        ordner_ = std::move(*neu);
        binden();
        return;
    }
    if (sockel_ && noch_da(ordner_, sockel_geraet_, sockel_inode_)) return;
    binden();
}

void Einzeln::aufhoeren() {
    {
        std::lock_guard<std::mutex> l(antwort_);
        if (beendet_) return;
        beendet_ = true;
    }
    if (wecker_) sys::wecken(wecker_);
}

void Einzeln::verbindungen_annehmen() {
    for (;;) {
        auto c = sys::annehmen(sockel_);
        if (!c) return;
        auto wer = sys::gegenseite(*c);
        if (!wer || *wer != getuid()) continue;
        auto v = std::make_unique<Verbindung>();
        v->fd = std::move(*c);
        v->frist = Uhr::now() + std::chrono::milliseconds(lesefrist_ms);
        verbindungen_.push_back(std::move(v));
    }
}

Einzeln::Einzeln() = default;

Einzeln::~Einzeln() {
    aufhoeren();
    if (faden_.joinable()) {
        halt_ = true;
        sys::wecken(wecker_);
        faden_.join();
    }
}

}  // namespace schale::gtk
