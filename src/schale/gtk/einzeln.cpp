#include "schale/gtk/einzeln.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace schale::gtk {

namespace {

std::string laufzeitordner() {
    char const* xdg = std::getenv("XDG_RUNTIME_DIR");
    std::string ordner;
    struct stat st;
    if (xdg && *xdg == '/' && stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
        ordner = std::string(xdg) + "/lorvo-desktop";
    else
        ordner = "/tmp/lorvo-" + std::to_string(getuid());
    if (mkdir(ordner.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Someone else's folder, or one others may write into, is not ours to trust.
    if (lstat(ordner.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
        return {};
    return ordner;
}

bool alles_schreiben(int fd, std::string const& daten) {
    std::size_t weg = 0;
    while (weg < daten.size()) {
        ssize_t n = write(fd, daten.data() + weg, daten.size() - weg);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        weg += static_cast<std::size_t>(n);
    }
    return true;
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

}  // namespace

bool Einzeln::erste_instanz(int argc, char** argv) {
    std::string ordner = laufzeitordner();
    if (ordner.empty()) return true;  // no safe place to coordinate: run alone
    std::string sperrpfad = ordner + "/instanz.lock";
    sockelpfad_ = ordner + "/instanz.sock";
    sperre_ = open(sperrpfad.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (sperre_ < 0) return true;
    if (flock(sperre_, LOCK_EX | LOCK_NB) == 0) return true;

    // Another instance holds the lock: hand over and end.
    close(sperre_);
    sperre_ = -1;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    std::strncpy(adresse.sun_path, sockelpfad_.c_str(), sizeof adresse.sun_path - 1);
    // The running instance may still be starting; give it a moment.
    for (int versuch = 0; versuch < 50; ++versuch) {
        if (connect(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0) {
            alles_schreiben(s, nachricht(argc, argv));
            shutdown(s, SHUT_WR);
            char c;
            while (read(s, &c, 1) > 0) {
            }
            break;
        }
        g_usleep(100 * 1000);
    }
    close(s);
    return false;
}

void Einzeln::hoeren(Rueckruf rueckruf) {
    if (sperre_ < 0) return;
    rueckruf_ = std::move(rueckruf);
    unlink(sockelpfad_.c_str());
    sockel_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sockel_ < 0) return;
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    std::strncpy(adresse.sun_path, sockelpfad_.c_str(), sizeof adresse.sun_path - 1);
    if (bind(sockel_, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 || listen(sockel_, 8) != 0) {
        close(sockel_);
        sockel_ = -1;
        return;
    }
    chmod(sockelpfad_.c_str(), 0600);
    quelle_ = g_unix_fd_add(
        sockel_, G_IO_IN,
        [](int fd, GIOCondition, gpointer daten) -> gboolean {
            auto* selbst = static_cast<Einzeln*>(daten);
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return G_SOURCE_CONTINUE;
            ucred wer{};
            socklen_t laenge = sizeof wer;
            if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &wer, &laenge) != 0 || wer.uid != getuid()) {
                close(c);
                return G_SOURCE_CONTINUE;
            }
            // A short blocking read: the second start writes everything at once.
            timeval frist{1, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &frist, sizeof frist);
            std::string daten_;
            char puffer[4096];
            ssize_t n;
            while (daten_.size() < (1 << 20) && (n = read(c, puffer, sizeof puffer)) > 0) daten_.append(puffer, n);
            close(c);
            std::vector<std::string> teile;
            std::size_t start = 0;
            for (std::size_t i = 0; i < daten_.size(); ++i)
                if (daten_[i] == '\0') {
                    teile.emplace_back(daten_.substr(start, i - start));
                    start = i + 1;
                }
            std::string cwd = teile.empty() ? std::string() : teile.front();
            if (!teile.empty()) teile.erase(teile.begin());
            if (selbst->rueckruf_) selbst->rueckruf_(teile, cwd);
            return G_SOURCE_CONTINUE;
        },
        this);
}

Einzeln::~Einzeln() {
    if (quelle_) g_source_remove(quelle_);
    if (sockel_ >= 0) {
        close(sockel_);
        unlink(sockelpfad_.c_str());
    }
    if (sperre_ >= 0) close(sperre_);
}

}  // namespace schale::gtk
