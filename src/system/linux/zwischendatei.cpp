/*
 * Makes nameless disk files for request bodies and adopts sealed shared-memory files in their
 * place. Writes go through the descriptor at a given offset, and abbilden maps the content
 * read-only once, keeping the mapping until destruction.
 */
#include "system/zwischendatei.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "system/siegel.h"

namespace sys {

gemeinsam::Ergebnis<std::unique_ptr<Zwischendatei>> Zwischendatei::anlegen(Pfad const& ordner) {
    std::error_code ec;
    // Errors making the parents are dropped through ec; a parent still missing shows up as the
    // mkdir error below.
    if (ordner.has_parent_path()) std::filesystem::create_directories(ordner.parent_path(), ec);
    if (mkdir(ordner.c_str(), 0700) != 0 && errno != EEXIST) return gemeinsam::os_fehlschlag(errno);
    Handle datei(open(ordner.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!datei) {
        // Without O_TMPFILE the name lives only between these two calls, in a folder of our own.
        std::string muster = (ordner / "lorvo-upload-XXXXXX").string();
        // mkostemp fills in the XXXXXX in place and creates the file exclusively, so muster then
        // holds the real name for the unlink.
        datei = Handle(mkostemp(muster.data(), O_CLOEXEC));
        if (!datei) return gemeinsam::os_fehlschlag(errno);
        if (unlink(muster.c_str()) != 0) return gemeinsam::os_fehlschlag(errno);
    }
    return std::unique_ptr<Zwischendatei>(new Zwischendatei(std::move(datei)));
}

gemeinsam::Ergebnis<Zwischendatei::Versiegelt> Zwischendatei::uebernehmen(Handle datei) {
    auto groesse = versiegelte_groesse(datei);
    if (!groesse) return groesse.fehlschlag();
    return Versiegelt{std::unique_ptr<Zwischendatei>(new Zwischendatei(std::move(datei))), *groesse};
}

Zwischendatei::~Zwischendatei() {
    if (karte_) munmap(karte_, laenge_);
}

gemeinsam::Status Zwischendatei::schreiben(std::uint64_t wo, std::string_view bytes) const {
    return alles_schreiben_ab(datei_, bytes, wo);
}

std::string_view Zwischendatei::abbilden(std::uint64_t laenge) const {
    // Only the first caller's length counts: abbilden(100) then abbilden(200) gives the same 100
    // bytes, and a first call with 0 or a failed mmap leaves every later call empty.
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
