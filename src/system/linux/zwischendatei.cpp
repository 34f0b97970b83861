#include "system/zwischendatei.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace sys {

Os<std::unique_ptr<Zwischendatei>> Zwischendatei::anlegen(Pfad const& ordner) {
    using E = Os<std::unique_ptr<Zwischendatei>>;
    std::error_code ec;
    if (ordner.has_parent_path()) std::filesystem::create_directories(ordner.parent_path(), ec);
    if (mkdir(ordner.c_str(), 0700) != 0 && errno != EEXIST) return E::fehler({errno});
    int fd = open(ordner.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Without O_TMPFILE the name lives only between these two calls, in a folder of our own.
        std::string muster = (ordner / "lorvo-upload-XXXXXX").string();
        fd = mkostemp(muster.data(), O_CLOEXEC);
        if (fd < 0) return E::fehler({errno});
        if (unlink(muster.c_str()) != 0) {
            int code = errno;
            close(fd);
            return E::fehler({code});
        }
    }
    return std::unique_ptr<Zwischendatei>(new Zwischendatei(Handle(fd)));
}

Zwischendatei::~Zwischendatei() {
    if (karte_) munmap(karte_, laenge_);
}

OsStatus Zwischendatei::schreiben(std::uint64_t wo, std::string_view bytes) const {
    while (!bytes.empty()) {
        ssize_t n = pwrite(datei_.fd(), bytes.data(), bytes.size(), static_cast<off_t>(wo));
        if (n < 0) {
            if (errno == EINTR) continue;
            return OsStatus::fehler({errno});
        }
        if (n == 0) return OsStatus::fehler({EIO});
        bytes.remove_prefix(static_cast<std::size_t>(n));
        wo += static_cast<std::uint64_t>(n);
    }
    return gemeinsam::Leer{};
}

std::string_view Zwischendatei::abbilden(std::uint64_t laenge) const {
    std::call_once(einmal_, [&] {
        if (laenge == 0) return;
        void* p = mmap(nullptr, static_cast<std::size_t>(laenge), PROT_READ, MAP_SHARED, datei_.fd(), 0);
        if (p == MAP_FAILED) return;
        karte_ = p;
        laenge_ = static_cast<std::size_t>(laenge);
    });
    return karte_ ? std::string_view(static_cast<char const*>(karte_), laenge_) : std::string_view();
}

}  // namespace sys
