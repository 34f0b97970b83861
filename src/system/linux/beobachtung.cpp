#include "system/beobachtung.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "gemeinsam/datei.h"
#include "gemeinsam/thread.h"
#include "system/handle.h"
#include "system/linux/aufraeumen.h"
#include "system/linux/ordnerlauf.h"

namespace sys {

namespace {

constexpr std::uint32_t maske = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

bool ist_unter(std::string const& pfad, std::string const& ordner) {
    return pfad.size() > ordner.size() && pfad.compare(0, ordner.size(), ordner) == 0 &&
           pfad[ordner.size()] == '/';
}

bool ohne_watch(int fehler) {
    return fehler == ENOSPC || fehler == ENOMEM;
}

}  // namespace

struct Verzeichniswaechter::Innen {
    Handle inotify;
    Handle wecker;
    int wurzel_wd = -1;
    // Some folder below got no watch at the start: the first report says so.
    bool luecke_am_anfang = false;
    std::string wurzel;
    Melder melder;
    std::unordered_map<int, std::string> pfade;  // watch → folder
    std::thread leser;

    // A watch on the opened folder; through /proc the kernel watches exactly
    // the folder we opened, whatever its path names by now. Only the root's
    // own move or deletion matters: a sub-folder's is reported by its parent.
    int watch_setzen(Handle const& ordner, std::string const& pfad) {
        std::uint32_t m = pfad == wurzel ? maske | IN_MOVE_SELF | IN_DELETE_SELF : maske;
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", ordner.fd());
        int wd = inotify_add_watch(inotify.fd(), proc, m);
        if (wd < 0 && errno == ENOENT) wd = inotify_add_watch(inotify.fd(), pfad.c_str(), m | IN_DONT_FOLLOW);
        if (wd >= 0) {
            pfade[wd] = pfad;
            if (pfad == wurzel && wurzel_wd < 0) wurzel_wd = wd;
        }
        return wd;
    }

    // Watches `pfad` and every folder below it. `gefunden` collects what lies
    // in there (a new folder may fill up before its watch exists). A folder
    // below that gets no watch (the system's limit) is passed over and
    // `luecke` set, since its changes will not be seen. Fails with the
    // system's refusal of `pfad` itself.
    gemeinsam::Status beobachten_ab(std::string const& pfad, std::vector<std::string>* gefunden,
                                    bool* luecke = nullptr) {
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        if (pfad != wurzel) flags |= O_NOFOLLOW;
        Handle ordner(open(pfad.c_str(), flags));
        if (!ordner) return gemeinsam::os_fehlschlag(errno);
        if (watch_setzen(ordner, pfad) < 0) return gemeinsam::os_fehlschlag(errno);
        // The walk visits every folder: what killed writers left goes first.
        verwaiste_tmp_entfernen_in(ordner);
        ordner_durchlaufen(
            std::move(ordner), pfad, std::numeric_limits<unsigned>::max(),
            [&](std::string const& kind) {
                if (gefunden) gefunden->emplace_back(kind);
            },
            [&](Handle const& kind_ordner, std::string const& kind) {
                if (watch_setzen(kind_ordner, kind) < 0) {
                    if (ohne_watch(errno) && luecke) *luecke = true;
                    return false;
                }
                verwaiste_tmp_entfernen_in(kind_ordner);
                return true;
            });
        return gemeinsam::erfolg();
    }

    void weg_unter(std::string const& pfad) {
        for (auto it = pfade.begin(); it != pfade.end();) {
            if (it->second == pfad || ist_unter(it->second, pfad)) {
                inotify_rm_watch(inotify.fd(), it->first);
                it = pfade.erase(it);
            } else {
                ++it;
            }
        }
    }

    void verarbeiten(inotify_event const* ev, Aenderung& a) {
        if (ev->mask & IN_Q_OVERFLOW) {
            a.ueberlauf = true;
            // Folders made while events were lost may be unwatched yet.
            beobachten_ab(wurzel, nullptr);
            return;
        }
        // The root moved away, was deleted or unmounted: its path may already
        // name another folder, which this watch would never see.
        if (ev->wd == wurzel_wd && (ev->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED))) {
            a.verloren = true;
            return;
        }
        auto it = pfade.find(ev->wd);
        if (it == pfade.end()) return;
        if (ev->mask & IN_IGNORED) {
            pfade.erase(it);
            return;
        }
        if (ev->len == 0) return;  // the folder itself: its parent reports it
        std::string pfad = it->second + "/" + ev->name;
        if (ev->mask & IN_ISDIR) {
            if (ev->mask & IN_MOVED_FROM) weg_unter(pfad);
            if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                bool luecke = false;
                auto s = beobachten_ab(pfad, &a.pfade, &luecke);
                if ((!s && ohne_watch(s.os())) || luecke) a.ueberlauf = true;
            }
        }
        a.pfade.emplace_back(std::move(pfad));
    }

    void lesen() {
        alignas(inotify_event) char puffer[64 * 1024];
        if (luecke_am_anfang) {
            Aenderung a;
            a.ueberlauf = true;
            melder(std::move(a));
        }
        for (;;) {
            pollfd p[2] = {{inotify.fd(), POLLIN, 0}, {wecker.fd(), POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            // Let a burst gather: fewer, fuller reads and hand-overs. Far
            // below the collector's quiet period and the kernel's queue.
            pollfd w{wecker.fd(), POLLIN, 0};
            if (poll(&w, 1, 10) > 0) return;
            Aenderung a;
            // Drain what is queued, but hand it on in bounded portions.
            for (int runde = 0; runde < 16 && !a.verloren; ++runde) {
                ssize_t n = read(inotify.fd(), puffer, sizeof puffer);
                if (n <= 0) break;
                for (char* z = puffer; z < puffer + n && !a.verloren;) {
                    auto* ev = reinterpret_cast<inotify_event*>(z);
                    verarbeiten(ev, a);
                    z += sizeof(inotify_event) + ev->len;
                }
            }
            bool ende = a.verloren;
            if (!a.pfade.empty() || a.ueberlauf || a.verloren) melder(std::move(a));
            // What the other watches still report names places that are no
            // longer below the root.
            if (ende) return;
        }
    }
};

Verzeichniswaechter::Verzeichniswaechter(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}

Verzeichniswaechter::~Verzeichniswaechter() {
    if (innen_->leser.joinable()) {
        std::uint64_t eins = 1;
        if (write(innen_->wecker.fd(), &eins, sizeof eins) < 0) {
            // An eventfd write only fails on overflow, which one write never reaches.
        }
        innen_->leser.join();
    }
}

gemeinsam::Ergebnis<std::unique_ptr<Verzeichniswaechter>> Verzeichniswaechter::starten(
    std::filesystem::path ordner, Melder melder) {
    auto innen = std::make_unique<Innen>();
    innen->wurzel = ordner.string();
    while (innen->wurzel.size() > 1 && innen->wurzel.back() == '/') innen->wurzel.pop_back();
    innen->melder = std::move(melder);
    innen->inotify = Handle(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!innen->inotify) return gemeinsam::os_fehlschlag(errno);
    innen->wecker = Handle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!innen->wecker) return gemeinsam::os_fehlschlag(errno);
    if (auto s = innen->beobachten_ab(innen->wurzel, nullptr, &innen->luecke_am_anfang); !s)
        return s.fehlschlag();
    try {
        Innen* i = innen.get();
        innen->leser = std::thread([i] { i->lesen(); });
        gemeinsam::thread_benennen(innen->leser, "lorvo-inotify");
    } catch (std::system_error const& e) {
        return gemeinsam::os_fehlschlag(e.code());
    }
    return std::unique_ptr<Verzeichniswaechter>(new Verzeichniswaechter(std::move(innen)));
}

}  // namespace sys
