#include "system/papierkorb.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "gemeinsam/datei.h"
#include "system/ordner.h"

namespace sys {

namespace {

using Pfad = std::filesystem::path;

gemeinsam::Status gescheitert(int code) { return gemeinsam::fehlschlag("Papierkorb: " + gemeinsam::os_fehler(code)); }

// Path= of a trash info: escaped as an address path is.
std::string info_pfad(std::string const& pfad) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string aus;
    for (unsigned char c : pfad) {
        bool bleibt = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
        if (bleibt) {
            aus.push_back(static_cast<char>(c));
        } else {
            aus.push_back('%');
            aus.push_back(hex[c >> 4]);
            aus.push_back(hex[c & 15]);
        }
    }
    return aus;
}

std::string loeschzeit() {
    std::time_t t = std::time(nullptr);
    std::tm ort{};
    localtime_r(&t, &ort);
    char puffer[32];
    std::strftime(puffer, sizeof puffer, "%Y-%m-%dT%H:%M:%S", &ort);
    return puffer;
}

bool ordner_anlegen(Pfad const& p) { return ::mkdir(p.c_str(), 0700) == 0 || errno == EEXIST; }

// The home trash for an item on the home's device, in $XDG_DATA_HOME/Trash as
// the host itself names it: GIO would use the HOME it first saw in this
// process. Nothing when the item belongs to another trash.
std::optional<gemeinsam::Status> in_heim_papierkorb(Pfad const& pfad) {
    auto heim = heimordner();
    auto daten = daten_basis();
    struct stat s_eintrag {}, s_heim {};
    if (!heim || !daten || ::lstat(pfad.c_str(), &s_eintrag) != 0 || ::stat(heim->c_str(), &s_heim) != 0 ||
        s_eintrag.st_dev != s_heim.st_dev)
        return std::nullopt;
    Pfad korb = *daten / "Trash";
    std::error_code ec;
    std::filesystem::create_directories(*daten, ec);
    if (!ordner_anlegen(korb) || !ordner_anlegen(korb / "files") || !ordner_anlegen(korb / "info"))
        return gescheitert(errno);

    std::string const name = pfad.filename().string();
    std::string const inhalt = "[Trash Info]\nPath=" + info_pfad(pfad.string()) + "\nDeletionDate=" + loeschzeit() + "\n";
    for (int n = 1; n < 10000; ++n) {
        std::string kandidat = n == 1 ? name : name + "." + std::to_string(n);
        Pfad info = korb / "info" / (kandidat + ".trashinfo");
        // The info first and exclusive: it claims the name.
        int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return gescheitert(errno);
        }
        bool geschrieben = ::write(fd, inhalt.data(), inhalt.size()) == static_cast<ssize_t>(inhalt.size());
        int schreibfehler = errno;
        ::close(fd);
        if (!geschrieben) {
            ::unlink(info.c_str());
            return gescheitert(schreibfehler);
        }
        Pfad ziel = korb / "files" / kandidat;
        if (::renameat2(AT_FDCWD, pfad.c_str(), AT_FDCWD, ziel.c_str(), RENAME_NOREPLACE) == 0) return gemeinsam::erfolg();
        int e = errno;
        ::unlink(info.c_str());
        if (e == EEXIST || e == ENOTEMPTY) continue;
        // Another device after all: the item's own mount may still have a trash.
        if (e == EXDEV) return std::nullopt;
        return gescheitert(e);
    }
    return gescheitert(EEXIST);
}

}  // namespace

gemeinsam::Status in_papierkorb(std::filesystem::path const& pfad) {
    if (auto s = in_heim_papierkorb(pfad)) return *s;
    GFile* datei = g_file_new_for_path(pfad.c_str());
    GError* fehler = nullptr;
    // The trash at the top of the item's mount; GIO refuses rather than
    // deleting where there is none.
    gboolean ok = g_file_trash(datei, nullptr, &fehler);
    g_object_unref(datei);
    if (ok) return gemeinsam::erfolg();
    std::string text = "Papierkorb: ";
    text += fehler ? fehler->message : "unbekannter Fehler";
    if (fehler) g_error_free(fehler);
    return gemeinsam::fehlschlag(text);
}

}  // namespace sys
