#include "schale/gtk/einzeln.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// A folder handle worth coordinating in: a real folder (no link), ours, and
// closed to everyone else (tightened when it is ours but open). Otherwise
// nothing, and why.
int vertrauter_ordner(std::string const& pfad, std::string& grund) {
    if (mkdir(pfad.c_str(), 0700) != 0 && errno != EEXIST) {
        grund = fehlertext(errno);
        return -1;
    }
    int fd = open(pfad.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        grund = errno == ELOOP || errno == ENOTDIR ? "kein Ordner, sondern eine Verknüpfung oder Datei"
                                                   : fehlertext(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        grund = "kein Ordner";
    } else if (st.st_uid != getuid()) {
        grund = "gehört einem anderen Benutzer";
    } else if ((st.st_mode & 077) && fchmod(fd, 0700) != 0) {
        grund = "lässt sich nicht auf 0700 setzen: " + fehlertext(errno);
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// A folder named by the lock file, opened for a connection: it must be a
// private folder of ours, as the holder made it.
int privater_ordner(std::string const& pfad) {
    if (pfad.empty() || pfad.front() != '/') return -1;
    int fd = open(pfad.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && !(st.st_mode & 077)) return fd;
    close(fd);
    return -1;
}

// The runtime folder's place for our socket when it is set, a real folder of
// ours and closed to others (else someone else could swap our folder inside
// it). Unset gives nothing and no reason.
std::optional<std::string> laufzeitordner(std::string& grund) {
    char const* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (!xdg || !*xdg) return std::nullopt;
    struct stat st;
    if (*xdg != '/')
        grund = "kein absoluter Pfad";
    else if (lstat(xdg, &st) != 0)
        grund = fehlertext(errno);
    else if (!S_ISDIR(st.st_mode))
        grund = "kein Ordner";
    else if (st.st_uid != getuid())
        grund = "gehört einem anderen Benutzer";
    else if (st.st_mode & 022)
        grund = "für andere beschreibbar";
    else
        return std::string(xdg) + "/lorvo-desktop";
    return std::nullopt;
}

// The folder the lock guards: the configuration folder (the data folder
// when no configuration folder can be named), made when missing. A link
// there is the user's own arrangement and followed.
int konfigordner(std::string& pfad, std::string& grund) {
    auto basis = sys::konfig_basis();
    if (!basis) basis = sys::daten_basis();
    if (!basis) return -2;
    pfad = (*basis / std::string(kennung)).string();
    if (g_mkdir_with_parents(pfad.c_str(), 0700) != 0) {
        grund = fehlertext(errno);
        return -1;
    }
    int fd = open(pfad.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) grund = fehlertext(errno);
    return fd;
}

// The lock file, never through a link and only a regular file of ours.
int sperre_oeffnen(int konfig, std::string& grund) {
    int fd = openat(konfig, sperr_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        grund = errno == ELOOP ? "eine Verknüpfung" : errno == EISDIR ? "ein Ordner" : fehlertext(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        grund = "keine Datei";
    } else if (st.st_uid != getuid()) {
        grund = "gehört einem anderen Benutzer";
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// What the holder wrote into the lock file: its socket's folder.
std::string sperre_lesen(int sperre) {
    std::string inhalt(4096, '\0');
    ssize_t n = pread(sperre, inhalt.data(), inhalt.size(), 0);
    inhalt.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (auto ende = inhalt.find('\n'); ende != std::string::npos)
        inhalt.resize(ende);
    else
        inhalt.clear();  // not written whole yet
    return inhalt;
}

// The socket's address through the held folder handle, so neither a long
// path nor a folder swapped after the check changes where it lies.
sockaddr_un adresse(int ordner) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "/proc/self/fd/%d/%s", ordner, sockel_name);
    return a;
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

// Waits for the socket to become ready until the deadline.
bool warten(int fd, short was, Uhr::time_point frist) {
    for (;;) {
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(frist - Uhr::now()).count();
        if (rest <= 0) return false;
        pollfd p{fd, was, 0};
        int n = poll(&p, 1, static_cast<int>(rest));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

enum class Uebergabe { angenommen, nicht_erreicht, stumm };

// Hands the start over to the instance whose socket lies in `ordner`:
// taken once it answers so; not reached when nothing listens there, a
// stranger does, or the instance closes without taking it (it is quitting);
// silent when it took the connection but never answered by the deadline.
Uebergabe uebergeben(int ordner, std::string const& daten, Uhr::time_point frist) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return Uebergabe::nicht_erreicht;
    auto a = adresse(ordner);
    auto ende = [s](Uebergabe u) {
        close(s);
        return u;
    };
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) return ende(Uebergabe::nicht_erreicht);
        int fehler = 0;
        socklen_t laenge = sizeof fehler;
        if (!warten(s, POLLOUT, frist) || getsockopt(s, SOL_SOCKET, SO_ERROR, &fehler, &laenge) != 0 || fehler != 0)
            return ende(Uebergabe::nicht_erreicht);
    }
    // Only an instance of our own user gets the arguments.
    ucred wer{};
    socklen_t laenge = sizeof wer;
    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &wer, &laenge) != 0 || wer.uid != getuid())
        return ende(Uebergabe::nicht_erreicht);
    std::size_t weg = 0;
    while (weg < daten.size()) {
        ssize_t n = send(s, daten.data() + weg, daten.size() - weg, MSG_NOSIGNAL);
        if (n > 0) {
            weg += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!warten(s, POLLOUT, frist)) return ende(Uebergabe::stumm);
        } else {
            return ende(Uebergabe::nicht_erreicht);
        }
    }
    shutdown(s, SHUT_WR);
    for (;;) {
        char antwort = 0;
        ssize_t n = read(s, &antwort, 1);
        if (n == 1) return ende(antwort == angenommen ? Uebergabe::angenommen : Uebergabe::nicht_erreicht);
        if (n == 0) return ende(Uebergabe::nicht_erreicht);
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return ende(Uebergabe::nicht_erreicht);
        if (!warten(s, POLLIN, frist)) return ende(Uebergabe::stumm);
    }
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
    int fd = -1;
    unsigned lesen = 0;
    unsigned frist = 0;
    std::string daten;

    ~Verbindung() {
        if (lesen) g_source_remove(lesen);
        if (frist) g_source_remove(frist);
        if (fd >= 0) close(fd);
    }
};

std::optional<int> Einzeln::erste_instanz(int argc, char** argv) {
    std::string konfig, grund;
    konfig_ = konfigordner(konfig, grund);
    // No folder of the user can be named: nothing there to guard.
    if (konfig_ == -2) return std::nullopt;
    sperr_pfad_ = konfig + "/" + sperr_name;
    if (konfig_ < 0) {
        std::fprintf(stderr, "Lorvo-Desktop: %s lässt sich nicht anlegen (%s); Lorvo startet nicht\n",
                     konfig.c_str(), grund.c_str());
        return 1;
    }

    // The lock first, before anything of the configuration is read; while it
    // is held by another, knock (each opening of the lock file asks the holder
    // to check its socket) and hand over, or take the lock once the holder has
    // ended. A holder that quits takes no hand-over.
    auto frist = Uhr::now() + wartefrist;
    std::string daten;
    for (;;) {
        sperre_ = sperre_oeffnen(konfig_, grund);
        if (sperre_ < 0) {
            std::fprintf(stderr, "Lorvo-Desktop: die Sperre %s lässt sich nicht öffnen (%s); Lorvo startet nicht\n",
                         sperr_pfad_.c_str(), grund.c_str());
            return 1;
        }
        if (flock(sperre_, LOCK_EX | LOCK_NB) == 0) {
            if (halten()) return std::nullopt;
            return 1;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            std::fprintf(stderr, "Lorvo-Desktop: die Sperre %s lässt sich nicht setzen (%s); Lorvo startet nicht\n",
                         sperr_pfad_.c_str(), fehlertext(errno).c_str());
            return 1;
        }
        int ordner = privater_ordner(sperre_lesen(sperre_));
        close(sperre_);
        sperre_ = -1;
        if (ordner >= 0) {
            if (daten.empty()) daten = nachricht(argc, argv);
            auto u = uebergeben(ordner, daten, frist);
            close(ordner);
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
bool Einzeln::halten() {
    std::string grund;
    auto laufzeit = laufzeitordner(grund);
    if (laufzeit) {
        ordner_ = vertrauter_ordner(*laufzeit, grund);
        if (ordner_ >= 0) ordner_pfad_ = *laufzeit;
    }
    if (ordner_ < 0) {
        std::string privat = sperr_pfad_.substr(0, sperr_pfad_.size() - std::strlen(sperr_name)) + privat_name;
        std::string nebengrund;
        ordner_ = vertrauter_ordner(privat, nebengrund);
        if (ordner_ < 0) {
            std::fprintf(stderr, "Lorvo-Desktop: %s taugt nicht für den Sockel der Instanz (%s); Lorvo startet nicht\n",
                         privat.c_str(), nebengrund.c_str());
            return false;
        }
        ordner_pfad_ = privat;
        // Unset is usual (ssh, cron); a runtime folder that cannot be trusted is worth a word.
        if (!grund.empty()) {
            char const* xdg = std::getenv("XDG_RUNTIME_DIR");
            std::fprintf(stderr,
                         "Lorvo-Desktop: %s ist kein sicherer Ort für die Abstimmung der Instanzen (%s); der Sockel "
                         "liegt in %s\n",
                         laufzeit ? laufzeit->c_str() : xdg, grund.c_str(), privat.c_str());
        }
    }
    std::string inhalt = ordner_pfad_ + "\n";
    if (ftruncate(sperre_, 0) != 0 || pwrite(sperre_, inhalt.data(), inhalt.size(), 0) !=
                                          static_cast<ssize_t>(inhalt.size())) {
        std::fprintf(stderr, "Lorvo-Desktop: die Sperre %s lässt sich nicht beschreiben (%s); Lorvo startet nicht\n",
                     sperr_pfad_.c_str(), fehlertext(errno).c_str());
        return false;
    }
    return true;
}

void Einzeln::hoeren(Rueckruf rueckruf) {
    if (sperre_ < 0) return;
    rueckruf_ = std::move(rueckruf);
    binden();
    // A later start opens the lock file first: then the socket is checked and
    // made again when it was removed or replaced.
    klopfen_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (klopfen_ < 0) return;
    char pfad[64];
    std::snprintf(pfad, sizeof pfad, "/proc/self/fd/%d", sperre_);
    if (inotify_add_watch(klopfen_, pfad, IN_OPEN) < 0) {
        close(klopfen_);
        klopfen_ = -1;
        return;
    }
    klopf_quelle_ = g_unix_fd_add(
        klopfen_, G_IO_IN,
        [](int fd, GIOCondition, gpointer p) -> gboolean {
            alignas(inotify_event) char puffer[4096];
            while (read(fd, puffer, sizeof puffer) > 0) {
            }
            static_cast<Einzeln*>(p)->sockel_pruefen();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void Einzeln::sockel_schliessen() {
    if (quelle_) g_source_remove(quelle_);
    quelle_ = 0;
    if (sockel_ >= 0) close(sockel_);
    sockel_ = -1;
}

void Einzeln::binden() {
    sockel_schliessen();
    unlinkat(ordner_, sockel_name, 0);
    sockel_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sockel_ < 0) return;
    auto a = adresse(ordner_);
    struct stat st;
    if (bind(sockel_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(sockel_, 16) != 0 ||
        fstatat(ordner_, sockel_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        sockel_schliessen();
        return;
    }
    sockel_geraet_ = st.st_dev;
    sockel_inode_ = st.st_ino;
    // A stranger who connects before this is refused by the peer check.
    fchmodat(ordner_, sockel_name, 0600, 0);
    quelle_ = g_unix_fd_add(
        sockel_, G_IO_IN,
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
    struct stat ordner_jetzt, ordner_gehalten;
    if (lstat(ordner_pfad_.c_str(), &ordner_jetzt) != 0 || fstat(ordner_, &ordner_gehalten) != 0 ||
        ordner_jetzt.st_dev != ordner_gehalten.st_dev || ordner_jetzt.st_ino != ordner_gehalten.st_ino) {
        std::string grund;
        int neu = vertrauter_ordner(ordner_pfad_, grund);
        if (neu < 0) return;
        close(ordner_);
        ordner_ = neu;
        binden();
        return;
    }
    struct stat st;
    if (sockel_ >= 0 && fstatat(ordner_, sockel_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_dev == sockel_geraet_ && st.st_ino == sockel_inode_)
        return;
    binden();
}

void Einzeln::aufhoeren() {
    if (beendet_) return;
    beendet_ = true;
    // Hand-overs not yet taken are closed unanswered: their starts wait for the lock.
    verbindungen_.clear();
    struct stat st;
    if (sockel_ >= 0 && fstatat(ordner_, sockel_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == sockel_geraet_ && st.st_ino == sockel_inode_)
        unlinkat(ordner_, sockel_name, 0);
    sockel_schliessen();
}

void Einzeln::verbindung_annehmen() {
    for (;;) {
        int c = accept4(sockel_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) return;
        ucred wer{};
        socklen_t laenge = sizeof wer;
        if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &wer, &laenge) != 0 || wer.uid != getuid()) {
            close(c);
            continue;
        }
        auto v = std::make_unique<Verbindung>();
        v->besitzer = this;
        v->fd = c;
        v->lesen = g_unix_fd_add(
            c, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](int fd, GIOCondition, gpointer p) -> gboolean {
                auto* v = static_cast<Verbindung*>(p);
                char puffer[4096];
                for (;;) {
                    ssize_t n = read(fd, puffer, sizeof puffer);
                    if (n > 0 && v->daten.size() + static_cast<std::size_t>(n) <= hoechstens_bytes) {
                        v->daten.append(puffer, static_cast<std::size_t>(n));
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
                    // The source goes with the connection, here and not again.
                    v->lesen = 0;
                    v->besitzer->verbindung_ende(v, n == 0);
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
    if (vollstaendig && !beendet_) (void)!write(v->fd, &angenommen, 1);
    verbindungen_.remove_if([v](auto const& p) { return p.get() == v; });
    if (!vollstaendig || beendet_) return;
    auto [argumente, cwd] = zerlegen(daten);
    if (rueckruf_) rueckruf_(argumente, cwd);
}

Einzeln::Einzeln() = default;

Einzeln::~Einzeln() {
    aufhoeren();
    if (klopf_quelle_) g_source_remove(klopf_quelle_);
    if (klopfen_ >= 0) close(klopfen_);
    if (sperre_ >= 0) close(sperre_);
    if (ordner_ >= 0) close(ordner_);
    if (konfig_ >= 0) close(konfig_);
}

}  // namespace schale::gtk
