/*
 * Linux pieces for guarding and reaching one running process: a lock file held with flock, inotify
 * watches on a file and a folder, an eventfd that wakes a poll, and a Unix stream socket found
 * through /proc/self/fd of a held folder handle. The sockets are non-blocking, so connect, send
 * and receive wait in poll until a Frist deadline and fail with ETIMEDOUT once it has passed.
 * lesbar waits on any mix of these handles at once, which is how a wecken from another thread ends
 * the wait.
 */
#include "system/instanz.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "gemeinsam/datei.h"

namespace sys {

namespace {

// The default argument is evaluated at every call, so os() must come straight after the failing
// call, before anything else can change errno.
gemeinsam::Fehlschlag os(int nummer = errno) {
    return gemeinsam::os_fehlschlag(nummer);
}

// The socket's address through the held folder handle, so neither a long
// path nor a folder swapped after the check changes where it lies.
sockaddr_un adresse(Handle const& ordner, std::string const& name) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Value-initialised and written with snprintf, so sun_path always ends in a NUL and is never
    // overrun.
    std::snprintf(a.sun_path, sizeof a.sun_path, "/proc/self/fd/%d/%s", ordner.fd(), name.c_str());
    return a;
}

// Waits for the socket to become ready until the deadline: false once it has passed.
bool warten(Handle const& h, short was, Frist frist) {
    for (;;) {
        auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(frist - Frist::clock::now()).count();
        if (rest <= 0) return false;
        pollfd p{h.fd(), was, 0};
        int n = ::poll(&p, 1, static_cast<int>(rest));
        if (n > 0) return true;
        // A timeout (n == 0) or EINTR loops back, and the time left is computed again.
        if (n < 0 && errno != EINTR) return false;
    }
}

gemeinsam::Ergebnis<Handle> sockel() {
    Handle s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) return os();
    return s;
}

}  // namespace

gemeinsam::Ergebnis<Handle> sperrdatei_oeffnen(Handle const& ordner, std::string const& name) {
    Handle h(
        ::openat(ordner.fd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!h) return os();
    return h;
}

gemeinsam::Ergebnis<bool> sperre_nehmen(Handle const& sperre) {
    if (::flock(sperre.fd(), LOCK_EX | LOCK_NB) == 0) return true;
    // Held by another descriptor means false at once instead of waiting; EINTR is reported the
    // same way.
    if (errno == EWOULDBLOCK || errno == EINTR) return false;
    return os();
}

gemeinsam::Ergebnis<Handle> sperrdatei_ersetzen(Handle const& ordner, std::string const& name,
                                                std::string_view inhalt) {
    // Locked and written before it has its name, so no one finds it unlocked or half written.
    std::string tmp = gemeinsam::tmp_name();
    Handle h(::openat(ordner.fd(), tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!h) return os();
    int fehler = 0;
    // The lock belongs to the open file, so it stays held across the rename below.
    if (::flock(h.fd(), LOCK_EX | LOCK_NB) != 0)
        fehler = errno;
    else if (auto w = alles_schreiben_ab(h, inhalt, 0); !w)
        fehler = w.os();
    else if (::renameat(ordner.fd(), tmp.c_str(), ordner.fd(), name.c_str()) != 0)
        fehler = errno;
    // The lock lives as long as this handle or a descriptor sharing it.
    if (fehler == 0) return h;
    ::unlinkat(ordner.fd(), tmp.c_str(), 0);
    return os(fehler);
}

gemeinsam::Ergebnis<Handle> beobachtung_anlegen() {
    // Non-blocking, so the read loop in verwerfen stops once the queue is empty.
    Handle b(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!b) return os();
    return b;
}

namespace {
gemeinsam::Status beobachten(Handle const& beobachtung, Handle const& was, std::uint32_t maske) {
    char pfad[64];
    // The /proc path watches the object the handle refers to, not a name someone could swap.
    std::snprintf(pfad, sizeof pfad, "/proc/self/fd/%d", was.fd());
    if (::inotify_add_watch(beobachtung.fd(), pfad, maske) < 0) return os();
    return gemeinsam::erfolg();
}
}  // namespace

gemeinsam::Status oeffnungen_beobachten(Handle const& beobachtung, Handle const& datei) {
    return beobachten(beobachtung, datei, IN_OPEN | IN_MODIFY);
}

gemeinsam::Status namen_beobachten(Handle const& beobachtung, Handle const& ordner) {
    return beobachten(beobachtung, ordner, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
}

void verwerfen(Handle const& beobachtung) {
    alignas(inotify_event) char puffer[4096];
    // Reads until read returns -1 (EAGAIN once the queue is empty) or 0; every event is dropped.
    while (::read(beobachtung.fd(), puffer, sizeof puffer) > 0) {
    }
}

gemeinsam::Ergebnis<Handle> wecker_anlegen() {
    Handle w(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!w) return os();
    return w;
}

void wecken(Handle const& wecker) {
    // Adds 1 to the counter, which keeps the eventfd readable for poll until someone reads it.
    std::uint64_t eins = 1;
    (void)!::write(wecker.fd(), &eins, sizeof eins);
}

gemeinsam::Ergebnis<std::vector<bool>> lesbar(std::vector<Handle const*> const& handles, int ms) {
    std::vector<pollfd> p;
    for (auto const* h : handles) p.push_back(pollfd{h->fd(), POLLIN, 0});
    int n;
    // ms as poll takes it: negative waits forever, 0 returns at once; each restart after EINTR
    // waits the full ms again.
    do n = ::poll(p.data(), p.size(), ms);
    while (n < 0 && errno == EINTR);
    if (n < 0) return os();
    std::vector<bool> bereit;
    // POLLERR and POLLHUP also set revents, so a handle can count as ready with nothing to read.
    for (auto const& e : p) bereit.push_back(e.revents != 0);
    return bereit;
}

gemeinsam::Ergebnis<Handle> sockel_binden(Handle const& ordner, std::string const& name) {
    auto s = sockel();
    if (!s) return s;
    auto a = adresse(ordner, name);
    if (::bind(s->fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s->fd(), 16) != 0)
        return os();
    return s;
}

gemeinsam::Ergebnis<Handle> annehmen(Handle const& sockel) {
    // accept4 sets the flags itself, so the new connection is non-blocking like the listening
    // socket.
    Handle c(::accept4(sockel.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!c) return os();
    return c;
}

gemeinsam::Ergebnis<Handle> verbinden(Handle const& ordner, std::string const& name, Frist frist) {
    auto s = sockel();
    if (!s) return s;
    auto a = adresse(ordner, name);
    if (::connect(s->fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // A non-blocking connect may still be under way: wait until the socket is writable, then
        // SO_ERROR tells the outcome.
        if (errno != EINPROGRESS) return os();
        if (!warten(*s, POLLOUT, frist)) return os(ETIMEDOUT);
        int fehler = 0;
        socklen_t laenge = sizeof fehler;
        if (::getsockopt(s->fd(), SOL_SOCKET, SO_ERROR, &fehler, &laenge) != 0) return os();
        if (fehler != 0) return os(fehler);
    }
    return s;
}

gemeinsam::Ergebnis<std::uint32_t> gegenseite(Handle const& verbindung) {
    ucred wer{};
    socklen_t laenge = sizeof wer;
    // The kernel reports the peer's credentials; only its user id is returned.
    if (::getsockopt(verbindung.fd(), SOL_SOCKET, SO_PEERCRED, &wer, &laenge) != 0) return os();
    return std::uint32_t(wer.uid);
}

gemeinsam::Status senden(Handle const& verbindung, std::string_view bytes, Frist frist) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
        ssize_t n = ::send(verbindung.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(std::size_t(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!warten(verbindung, POLLOUT, frist)) return os(ETIMEDOUT);
        } else {
            // A send that moves no bytes while some remain is reported as EPIPE.
            return os(n < 0 ? errno : EPIPE);
        }
    }
    ::shutdown(verbindung.fd(), SHUT_WR);
    return gemeinsam::erfolg();
}

gemeinsam::Ergebnis<std::size_t> empfangen(Handle const& verbindung, char* puffer, std::size_t laenge,
                                           Frist frist) {
    for (;;) {
        auto n = lesen(verbindung, puffer, laenge);
        // Data, end of file (0) and any error other than EAGAIN go back to the caller unchanged.
        if (n || n.os() != EAGAIN) return n;
        if (!warten(verbindung, POLLIN, frist)) return os(ETIMEDOUT);
    }
}

}  // namespace sys
