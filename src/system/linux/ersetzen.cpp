#include "system/ersetzen.h"

#include <cerrno>
#include <string>

#include "gemeinsam/datei.h"
#include "system/datei.h"

namespace sys {

gemeinsam::Ergebnis<Ersetzt> ersetzen_in(Handle const& ordner, std::string const& name, std::string_view bytes, unsigned art) {
    using E = gemeinsam::Ergebnis<Ersetzt>;
    // A name that is taken (another writer, a crashed run with the same
    // process id, something planted there) is never opened: take the next one.
    std::string tmp;
    gemeinsam::Ergebnis<Handle> datei = gemeinsam::os_fehlschlag(EEXIST);
    for (int versuch = 0; versuch < 100 && !datei && datei.os() == EEXIST; ++versuch) {
        tmp = gemeinsam::tmp_name();
        datei = exklusiv_anlegen(ordner, tmp);
    }
    if (!datei) return datei.fehlschlag();

    auto aufgeben = [&](gemeinsam::Fehlschlag const& f) {
        (void)entfernen(ordner, tmp, false);
        return E(f);
    };
    if (art & ersatz_privat) {
        if (auto s = rechte_setzen(*datei, 0600); !s) return aufgeben(s.fehlschlag());
    } else if (art & ersatz_rechte_behalten) {
        // Set-id and sticky bits never carry over to new bytes.
        if (auto alt = metadaten(ordner, name, false); alt && alt->art == Art::datei)
            if (auto s = rechte_setzen(*datei, alt->rechte & 0777); !s) return aufgeben(s.fehlschlag());
    }
    if (auto s = alles_schreiben(*datei, bytes); !s) return aufgeben(s.fehlschlag());
    // On the disk before the name points at it, so a crash leaves the old
    // content or the new one, never a torn file.
    if (art & ersatz_dauerhaft)
        if (auto s = synchronisieren(*datei); !s) return aufgeben(s.fehlschlag());
    if (auto s = umbenennen(ordner, tmp, ordner, name, true); !s) return aufgeben(s.fehlschlag());

    Ersetzt fertig{std::move(*datei), std::nullopt};
    // The rename reaches the disk only with the folder. Some file systems
    // cannot flush a folder at all; that is no doubt about the write.
    if (art & ersatz_dauerhaft)
        if (auto s = synchronisieren(ordner); !s && s.os() != EINVAL && s.os() != ENOTSUP)
            fertig.zweifel = s.fehlschlag();
    return fertig;
}

namespace {

// The file a chain of links ends at; the path itself when it is no link, or
// when the chain ends nowhere (the file is then created where it points).
std::filesystem::path link_ende(std::filesystem::path pfad) {
    for (int schritt = 0; schritt < 40; ++schritt) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(pfad, ec))) return pfad;
        auto ziel = std::filesystem::read_symlink(pfad, ec);
        if (ec) return pfad;
        pfad = ziel.is_absolute() ? ziel : pfad.parent_path() / ziel;
    }
    return pfad;  // a loop: opening its folder or renaming over it fails as the system says
}

gemeinsam::Status ersetzen(std::filesystem::path const& ziel, std::string_view bytes, unsigned art) {
    std::filesystem::path eltern = ziel.parent_path();
    if (eltern.empty()) eltern = ".";
    auto ordner = ordner_oeffnen(eltern);
    if (!ordner) return ordner.fehlschlag();
    auto r = ersetzen_in(*ordner, ziel.filename().string(), bytes, art);
    if (!r) return r.fehlschlag();
    return gemeinsam::erfolg();
}

}  // namespace

gemeinsam::Status datei_ersetzen(std::filesystem::path const& ziel, std::string_view bytes, bool links_folgen) {
    return ersetzen(links_folgen ? link_ende(ziel) : ziel, bytes, ersatz_rechte_behalten | ersatz_dauerhaft);
}

gemeinsam::Status atomar_schreiben(std::filesystem::path const& ziel, gemeinsam::json const& wert) {
    return atomar_schreiben_bytes(ziel, gemeinsam::json_schoen(wert));
}

gemeinsam::Status atomar_schreiben_bytes(std::filesystem::path const& ziel, std::string_view bytes) {
    std::filesystem::path eltern = ziel.parent_path();
    if (eltern.empty()) return gemeinsam::fehlschlag("kein Elternordner");
    std::error_code ec;
    std::filesystem::create_directories(eltern, ec);
    if (ec) return gemeinsam::fehlschlag(gemeinsam::os_fehler(ec));
    return ersetzen(ziel, bytes, ersatz_dauerhaft);
}

}  // namespace sys
