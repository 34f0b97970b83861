#include "schale/gtk/einzeln.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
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

#include "schale/schale.h"
#include "system/ordner.h"

namespace schale::gtk {

namespace {

using Uhr = std::chrono::steady_clock;

// How long a second start waits for the running instance, and how long the
// running instance waits for a hand-over to arrive whole.
constexpr auto antwortfrist = std::chrono::milliseconds(3000);
constexpr unsigned lesefrist_ms = 2000;
constexpr std::size_t hoechstens_bytes = 1 << 20;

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

// The runtime folder when it is ours and closed to others (else someone else
// could swap our folder inside it), otherwise the fallback below /tmp.
std::string laufzeitordner() {
    char const* xdg = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (xdg && *xdg == '/' && stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        !(st.st_mode & 022))
        return std::string(xdg) + "/lorvo-desktop";
    return "/tmp/lorvo-" + std::to_string(getuid());
}

// The private fallback: the configuration folder, made when missing.
int konfigordner(std::string& pfad) {
    auto basis = sys::konfig_basis();
    if (!basis) return -1;
    pfad = (*basis / std::string(kennung)).string();
    if (g_mkdir_with_parents(pfad.c_str(), 0700) != 0) return -1;
    return open(pfad.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The socket's address through the held folder handle, so neither a long
// path nor a folder swapped after the check changes where it lies.
sockaddr_un adresse(int ordner) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "/proc/self/fd/%d/instanz.sock", ordner);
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

// Hands the start over to the running instance; true once it has taken the
// message (it closes the connection after reading it whole).
bool uebergeben(int ordner, std::string const& daten) {
    auto frist = Uhr::now() + antwortfrist;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return false;
    auto a = adresse(ordner);
    bool ok = false;
    // The running instance may still be starting, or its queue be full.
    for (;;) {
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
        if (errno == EINPROGRESS) {
            int fehler = 0;
            socklen_t laenge = sizeof fehler;
            if (warten(s, POLLOUT, frist) && getsockopt(s, SOL_SOCKET, SO_ERROR, &fehler, &laenge) == 0 &&
                fehler == 0)
                break;
        } else if ((errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) &&
                   Uhr::now() + std::chrono::milliseconds(100) < frist) {
            g_usleep(100 * 1000);
            continue;
        }
        close(s);
        return false;
    }
    // Only an instance of our own user gets the arguments.
    ucred wer{};
    socklen_t laenge = sizeof wer;
    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &wer, &laenge) != 0 || wer.uid != getuid()) {
        close(s);
        return false;
    }
    std::size_t weg = 0;
    while (weg < daten.size()) {
        ssize_t n = send(s, daten.data() + weg, daten.size() - weg, MSG_NOSIGNAL);
        if (n > 0) {
            weg += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!warten(s, POLLOUT, frist)) break;
        } else {
            break;
        }
    }
    if (weg == daten.size()) {
        shutdown(s, SHUT_WR);
        char puffer[64];
        for (;;) {
            ssize_t n = read(s, puffer, sizeof puffer);
            if (n == 0) {
                ok = true;
                break;
            }
            if (n > 0 || errno == EINTR) continue;
            if (errno != EAGAIN || !warten(s, POLLIN, frist)) break;
        }
    }
    close(s);
    return ok;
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

bool Einzeln::erste_instanz(int argc, char** argv) {
    std::string laufzeit = laufzeitordner();
    std::string grund;
    ordner_ = vertrauter_ordner(laufzeit, grund);
    if (ordner_ < 0) {
        // Others could take or fake the lock there: coordinate in our own folder.
        std::string konfig;
        ordner_ = konfigordner(konfig);
        if (ordner_ < 0) {
            std::fprintf(stderr,
                         "Lorvo-Desktop: %s ist kein sicherer Ort für die Abstimmung der Instanzen (%s); "
                         "kein anderer Ort gefunden, diese Instanz läuft allein\n",
                         laufzeit.c_str(), grund.c_str());
            return true;
        }
        std::fprintf(
            stderr,
            "Lorvo-Desktop: %s ist kein sicherer Ort für die Abstimmung der Instanzen (%s); die Sperre "
            "liegt in %s\n",
            laufzeit.c_str(), grund.c_str(), konfig.c_str());
    }
    sperre_ = openat(ordner_, "instanz.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (sperre_ < 0) return true;
    if (flock(sperre_, LOCK_EX | LOCK_NB) == 0) return true;

    // Another instance holds the lock: hand over and end.
    close(sperre_);
    sperre_ = -1;
    if (!uebergeben(ordner_, nachricht(argc, argv)))
        std::fprintf(stderr, "Lorvo-Desktop: die laufende Instanz hat nicht geantwortet\n");
    return false;
}

void Einzeln::hoeren(Rueckruf rueckruf) {
    if (sperre_ < 0) return;
    rueckruf_ = std::move(rueckruf);
    unlinkat(ordner_, "instanz.sock", 0);
    sockel_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sockel_ < 0) return;
    auto a = adresse(ordner_);
    if (bind(sockel_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(sockel_, 16) != 0) {
        close(sockel_);
        sockel_ = -1;
        return;
    }
    // A stranger who connects before this is refused by the peer check.
    chmod(a.sun_path, 0600);
    quelle_ = g_unix_fd_add(
        sockel_, G_IO_IN,
        [](int, GIOCondition, gpointer selbst) -> gboolean {
            static_cast<Einzeln*>(selbst)->verbindung_annehmen();
            return G_SOURCE_CONTINUE;
        },
        this);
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
    verbindungen_.remove_if([v](auto const& p) { return p.get() == v; });  // closes it: the answer
    if (!vollstaendig) return;
    auto [argumente, cwd] = zerlegen(daten);
    if (rueckruf_) rueckruf_(argumente, cwd);
}

Einzeln::Einzeln() = default;

Einzeln::~Einzeln() {
    verbindungen_.clear();
    if (quelle_) g_source_remove(quelle_);
    if (sockel_ >= 0) {
        close(sockel_);
        unlinkat(ordner_, "instanz.sock", 0);
    }
    if (sperre_ >= 0) close(sperre_);
    if (ordner_ >= 0) close(ordner_);
}

}  // namespace schale::gtk
