/*
 * Small file-system helpers that return the project's result types. Folder creation reports
 * whether it made the folder, and removal reports whether anything was there. `beiseitelegen`
 * renames a file aside with a numeric suffix. The two writers share `schreiben_mit`, which opens
 * the file, writes every byte and closes it.
 */
#include "system/pfade.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "gemeinsam/datei.h"
#include "system/datei.h"
#include "system/handle.h"

namespace sys {

namespace fs = std::filesystem;

// Returns true when the folder was made and false when a folder already stood there; any other
// entry under the name stays a failure.
gemeinsam::Ergebnis<bool> ordner_erstellen(fs::path const& pfad) {
    auto s = ordner_anlegen(pfad, 0777);
    if (s) return true;
    if (s.os() == EEXIST) {
        auto m = metadaten(pfad, true);
        if (m && m->art == Art::ordner) return false;
    }
    return s.fehlschlag();
}

gemeinsam::Ergebnis<bool> ordner_samt_eltern_erstellen(fs::path const& pfad) {
    // The library's walk up and down the parents, as every caller had it.
    std::error_code ec;
    // `create_directories` returns false when every folder already existed.
    bool gemacht = fs::create_directories(pfad, ec);
    if (ec) return gemeinsam::os_fehlschlag(ec);
    return gemacht;
}

gemeinsam::Ergebnis<bool> pfad_entfernen(fs::path const& pfad) {
    // `remove` deletes a file or an empty folder; a missing path gives false, not an error.
    if (::remove(pfad.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return gemeinsam::os_fehlschlag(errno);
}

gemeinsam::Ergebnis<fs::path> beiseitelegen(fs::path const& datei, std::uint64_t ms) {
    fs::path neu = datei;
    // For example, "a.json" with `ms` 42 becomes "a.json.kaputt-42"; `rename` replaces any entry
    // already under that name.
    neu += ".kaputt-" + std::to_string(ms);
    if (::rename(datei.c_str(), neu.c_str()) != 0) return gemeinsam::os_fehlschlag(errno);
    return neu;
}

namespace {

gemeinsam::Status schreiben_mit(fs::path const& datei, std::string_view bytes, int flags) {
    // New files get 0666, narrowed by the process umask.
    Handle h(::open(datei.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
    if (!h) return gemeinsam::os_fehlschlag(errno);
    if (auto s = alles_schreiben(h, bytes); !s) return s;
    // The close's own result is returned, so an error reported only at close still shows.
    return h.schliessen();
}

}  // namespace

gemeinsam::Status anhaengen(fs::path const& datei, std::string_view bytes) {
    return schreiben_mit(datei, bytes, O_APPEND);
}

gemeinsam::Status an_ort_schreiben(fs::path const& datei, std::string_view bytes) {
    // The file is emptied and then written in place, with no temporary file.
    return schreiben_mit(datei, bytes, O_TRUNC);
}

}  // namespace sys
