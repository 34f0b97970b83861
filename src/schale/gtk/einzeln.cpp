#include "schale/gtk/einzeln.h"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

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
    if (st && st->art == sys::Art::ordner && st->besitzer == getuid() && !(st->rechte & 077)) return std::move(*fd);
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

// The folder the lock guards: the configuration folder (the data folder
// when no configuration folder can be named). Nothing when neither can.
std::optional<std::string> konfigpfad() {
    auto basis = sys::konfig_basis();
    if (!basis) basis = sys::daten_basis();
    if (!basis) return std::nullopt;
    return (*basis / std::string(kennung)).string();
}

// That folder, made when missing. A link there is the user's own arrangement
// and followed.
Ordner konfigordner(std::string const& pfad) {
    if (g_mkdir_with_parents(pfad.c_str(), 0700) != 0) return gemeinsam::fehlschlag(fehlertext(errno));
    auto fd = sys::ordner_oeffnen(pfad);
    if (!fd) return gemeinsam::fehlschlag(fehlertext(fd.os()));
    return fd;
}

// The lock file, never through a link and only a regular file of ours.
Ordner sperre_oeffnen(sys::Handle const& konfig) {
    auto fd = sys::sperrdatei_oeffnen(konfig, sperr_name);
    if (!fd)
        return gemeinsam::fehlschlag(fd.os() == ELOOP    ? "eine Verknüpfung"
                                     : fd.os() == EISDIR ? "ein Ordner"
                                                         : fehlertext(fd.os()));
    auto st = sys::metadaten(*fd, "", true);
    if (!st || st->art != sys::Art::datei) return gemeinsam::fehlschlag("keine Datei");
    if (st->besitzer != getuid()) return gemeinsam::fehlschlag("gehört einem anderen Benutzer");
    return fd;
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

// One hand-over being read on the loop, with its own deadline.
struct Einzeln::Verbindung {
    Einzeln* besitzer = nullptr;
    sys::Handle fd;
    unsigned lesen = 0;
    unsigned frist = 0;
    std::string daten;

    ~Verbindung() {
        if (lesen) g_source_remove(lesen);
        if (frist) g_source_remove(frist);
    }
};

std::optional<int> Einzeln::erste_instanz(int argc, char** argv) {
    // No folder of the user can be named: nothing there to guard.
    auto konfig = konfigpfad();
    if (!konfig) return std::nullopt;
    sperr_pfad_ = *konfig + "/" + sperr_name;
    auto ordner = konfigordner(*konfig);
    if (!ordner) {
        std::fprintf(stderr, "Lorvo-Desktop: %s lässt sich nicht anlegen (%s); Lorvo startet nicht\n",
                     konfig->c_str(), ordner.fehler().c_str());
        return 1;
    }
    konfig_ = std::move(*ordner);

    // The lock first, before anything of the configuration is read; while it
    // is held by another, knock (each opening of the lock file asks the holder
    // to check its socket) and hand over, or take the lock once the holder has
    // ended. A holder that quits takes no hand-over.
    auto frist = Uhr::now() + wartefrist;
    std::string daten;
    for (;;) {
        auto sperre = sperre_oeffnen(konfig_);
        if (!sperre) {
            std::fprintf(stderr, "Lorvo-Desktop: die Sperre %s lässt sich nicht öffnen (%s); Lorvo startet nicht\n",
                         sperr_pfad_.c_str(), sperre.fehler().c_str());
            return 1;
        }
        sperre_ = std::move(*sperre);
        auto genommen = sys::sperre_nehmen(sperre_);
        if (!genommen) {
            std::fprintf(stderr, "Lorvo-Desktop: die Sperre %s lässt sich nicht setzen (%s); Lorvo startet nicht\n",
                         sperr_pfad_.c_str(), fehlertext(genommen.os()).c_str());
            return 1;
        }
        if (*genommen) {
            if (auto h = halten(); !h) {
                std::fprintf(stderr, "Lorvo-Desktop: %s; Lorvo startet nicht\n", h.fehler().c_str());
                return 1;
            }
            return std::nullopt;
        }
        auto ordner = privater_ordner(sperre_lesen(sperre_));
        sperre_ = sys::Handle();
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
        if (Uhr::now() + klopfpause >= frist) break;
        std::this_thread::sleep_for(klopfpause);
    }
    std::fprintf(stderr,
                 "Lorvo-Desktop: eine andere Instanz hält die Sperre %s, ist aber nicht erreichbar; Lorvo startet "
                 "nicht\n",
                 sperr_pfad_.c_str());
    return 1;
}

// The lock is ours: choose the socket's folder and write it into the lock file.
gemeinsam::Status Einzeln::halten() {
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
        std::string privat = sperr_pfad_.substr(0, sperr_pfad_.size() - std::strlen(sperr_name)) + privat_name;
        auto ordner = vertrauter_ordner(privat);
        if (!ordner)
            return gemeinsam::fehlschlag(privat + " taugt nicht für den Sockel der Instanz (" + ordner.fehler() + ")");
        ordner_ = std::move(*ordner);
        ordner_pfad_ = privat;
        // Unset is usual (ssh, cron); a runtime folder that cannot be trusted is worth a word.
        if (!grund.empty())
            std::fprintf(stderr,
                         "Lorvo-Desktop: %s ist kein sicherer Ort für die Abstimmung der Instanzen (%s); der Sockel "
                         "liegt in %s\n",
                         ort.c_str(), grund.c_str(), privat.c_str());
    }
    std::string inhalt = ordner_pfad_ + "\n";
    auto geschrieben = sys::kuerzen(sperre_, 0);
    if (geschrieben) geschrieben = sys::alles_schreiben_ab(sperre_, inhalt, 0);
    if (!geschrieben)
        return gemeinsam::fehlschlag("die Sperre " + sperr_pfad_ + " lässt sich nicht beschreiben (" +
                                     fehlertext(geschrieben.os()) + ")");
    return gemeinsam::erfolg();
}

void Einzeln::hoeren(Rueckruf rueckruf) {
    if (!sperre_) return;
    rueckruf_ = std::move(rueckruf);
    binden();
    // A later start opens the lock file first: then the socket is checked and
    // made again when it was removed or replaced.
    auto klopfen = sys::oeffnungen_beobachten(sperre_);
    if (!klopfen) return;
    klopfen_ = std::move(*klopfen);
    klopf_quelle_ = g_unix_fd_add(
        klopfen_.fd(), G_IO_IN,
        [](int, GIOCondition, gpointer p) -> gboolean {
            auto* selbst = static_cast<Einzeln*>(p);
            sys::verwerfen(selbst->klopfen_);
            selbst->sockel_pruefen();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void Einzeln::sockel_schliessen() {
    if (quelle_) g_source_remove(quelle_);
    quelle_ = 0;
    sockel_ = sys::Handle();
}

namespace {
// The socket under its name in `ordner` is still the one bound there.
bool noch_da(sys::Handle const& ordner, std::uint64_t geraet, std::uint64_t inode) {
    auto st = sys::metadaten(ordner, sockel_name, false);
    return st && st->art == sys::Art::sockel && st->geraet == geraet && st->inode == inode;
}
}  // namespace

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
    quelle_ = g_unix_fd_add(
        sockel_.fd(), G_IO_IN,
        [](int, GIOCondition, gpointer selbst) -> gboolean {
            static_cast<Einzeln*>(selbst)->verbindung_annehmen();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void Einzeln::sockel_pruefen() {
    if (beendet_) return;
    // The folder itself may have gone (a cleaned runtime folder): make it again
    // where the lock file says, or fall back to binding in the held handle.
    auto jetzt = sys::metadaten(sys::Pfad(ordner_pfad_), false);
    auto gehalten = sys::metadaten(ordner_, "", true);
    if (!jetzt || !gehalten || jetzt->geraet != gehalten->geraet || jetzt->inode != gehalten->inode) {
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
    if (beendet_) return;
    beendet_ = true;
    // Hand-overs not yet taken are closed unanswered: their starts wait for the lock.
    verbindungen_.clear();
    if (sockel_ && noch_da(ordner_, sockel_geraet_, sockel_inode_)) (void)sys::entfernen(ordner_, sockel_name, false);
    sockel_schliessen();
}

void Einzeln::verbindung_annehmen() {
    for (;;) {
        auto c = sys::annehmen(sockel_);
        if (!c) return;
        auto wer = sys::gegenseite(*c);
        if (!wer || *wer != getuid()) continue;
        auto v = std::make_unique<Verbindung>();
        v->besitzer = this;
        v->fd = std::move(*c);
        v->lesen = g_unix_fd_add(
            v->fd.fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](int, GIOCondition, gpointer p) -> gboolean {
                auto* v = static_cast<Verbindung*>(p);
                char puffer[4096];
                for (;;) {
                    auto n = sys::lesen(v->fd, puffer, sizeof puffer);
                    if (n && *n > 0 && v->daten.size() + *n <= hoechstens_bytes) {
                        v->daten.append(puffer, *n);
                        continue;
                    }
                    if (!n && n.os() == EAGAIN) return G_SOURCE_CONTINUE;
                    // The source goes with the connection, here and not again.
                    v->lesen = 0;
                    v->besitzer->verbindung_ende(v, n && *n == 0);
                    return G_SOURCE_REMOVE;
                }
            },
            v.get());
        // A client that stops sending is dropped without an answer.
        v->frist = g_timeout_add(
            lesefrist_ms,
            [](gpointer p) -> gboolean {
                auto* v = static_cast<Verbindung*>(p);
                v->frist = 0;
                v->besitzer->verbindung_ende(v, false);
                return G_SOURCE_REMOVE;
            },
            v.get());
        verbindungen_.push_back(std::move(v));
    }
}

void Einzeln::verbindung_ende(Verbindung* v, bool vollstaendig) {
    std::string daten = std::move(v->daten);
    if (vollstaendig && !beendet_) (void)sys::alles_schreiben(v->fd, std::string_view(&angenommen, 1));
    verbindungen_.remove_if([v](auto const& p) { return p.get() == v; });
    if (!vollstaendig || beendet_) return;
    auto [argumente, cwd] = zerlegen(daten);
    if (rueckruf_) rueckruf_(argumente, cwd);
}

Einzeln::Einzeln() = default;

Einzeln::~Einzeln() {
    aufhoeren();
    if (klopf_quelle_) g_source_remove(klopf_quelle_);
}

}  // namespace schale::gtk
