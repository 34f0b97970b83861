#include "system/instanz.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sys {

namespace {

gemeinsam::Fehlschlag os(int nummer = errno) { return gemeinsam::os_fehlschlag(nummer); }

// The socket's address through the held folder handle, so neither a long
// path nor a folder swapped after the check changes where it lies.
sockaddr_un adresse(Handle const& ordner, std::string const& name) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "/proc/self/fd/%d/%s", ordner.fd(), name.c_str());
    return a;
}

// Waits for the socket to become ready until the deadline: false once it has passed.
bool warten(Handle const& h, short was, Frist frist) {
    for (;;) {
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(frist - Frist::clock::now()).count();
        if (rest <= 0) return false;
        pollfd p{h.fd(), was, 0};
        int n = ::poll(&p, 1, static_cast<int>(rest));
        if (n > 0) return true;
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
    Handle h(::openat(ordner.fd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!h) return os();
    return h;
}

gemeinsam::Ergebnis<bool> sperre_nehmen(Handle const& sperre) {
    if (::flock(sperre.fd(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK || errno == EINTR) return false;
    return os();
}

gemeinsam::Ergebnis<Handle> oeffnungen_beobachten(Handle const& datei) {
    Handle b(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!b) return os();
    char pfad[64];
    std::snprintf(pfad, sizeof pfad, "/proc/self/fd/%d", datei.fd());
    if (::inotify_add_watch(b.fd(), pfad, IN_OPEN) < 0) return os();
    return b;
}

void verwerfen(Handle const& beobachtung) {
    alignas(inotify_event) char puffer[4096];
    while (::read(beobachtung.fd(), puffer, sizeof puffer) > 0) {
    }
}

gemeinsam::Ergebnis<Handle> sockel_binden(Handle const& ordner, std::string const& name) {
    auto s = sockel();
    if (!s) return s;
    auto a = adresse(ordner, name);
    if (::bind(s->fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s->fd(), 16) != 0) return os();
    return s;
}

gemeinsam::Ergebnis<Handle> annehmen(Handle const& sockel) {
    Handle c(::accept4(sockel.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!c) return os();
    return c;
}

gemeinsam::Ergebnis<Handle> verbinden(Handle const& ordner, std::string const& name, Frist frist) {
    auto s = sockel();
    if (!s) return s;
    auto a = adresse(ordner, name);
    if (::connect(s->fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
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
    if (::getsockopt(verbindung.fd(), SOL_SOCKET, SO_PEERCRED, &wer, &laenge) != 0) return os();
    return std::uint32_t(wer.uid);
}

gemeinsam::Status senden(Handle const& verbindung, std::string_view bytes, Frist frist) {
    while (!bytes.empty()) {
        ssize_t n = ::send(verbindung.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(std::size_t(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!warten(verbindung, POLLOUT, frist)) return os(ETIMEDOUT);
        } else {
            return os(n < 0 ? errno : EPIPE);
        }
    }
    ::shutdown(verbindung.fd(), SHUT_WR);
    return gemeinsam::erfolg();
}

gemeinsam::Ergebnis<std::size_t> empfangen(Handle const& verbindung, char* puffer, std::size_t laenge, Frist frist) {
    for (;;) {
        auto n = lesen(verbindung, puffer, laenge);
        if (n || n.os() != EAGAIN) return n;
        if (!warten(verbindung, POLLIN, frist)) return os(ETIMEDOUT);
    }
}

}  // namespace sys
