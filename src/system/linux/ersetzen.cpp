#include "system/ersetzen.h"

#include <cerrno>
#include <optional>
#include <string>
#include <type_traits>

#include "gemeinsam/datei.h"
#include "system/datei.h"
#include "system/pfade.h"
#include "system/linux/bytekopie.h"

namespace sys {

namespace {

constexpr char const* text_kein_ziel =
    "Unter diesem Namen liegt keine gewöhnliche Datei — sie wird nicht ersetzt";

// The one replace; `schreiben` puts the new bytes into the temporary file.
template <class Schreiben>
gemeinsam::Ergebnis<Ersetzt> ersetzen_mit(Handle const& ordner, std::string const& name, Schreiben&& schreiben, unsigned art) {
    using E = gemeinsam::Ergebnis<Ersetzt>;
    // Only a file or a link is replaced: a FIFO, a socket or a device under
    // the name stays what it is (over a folder the rename fails as the system says).
    if (auto da = metadaten(ordner, name, false);
        da && da->art != Art::datei && da->art != Art::link && da->art != Art::ordner)
        return gemeinsam::fehlschlag(text_kein_ziel);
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
    if (auto s = schreiben(*datei); !s) return aufgeben(s.fehlschlag());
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

gemeinsam::Status koerper_schreiben(Handle const& datei, Inhalt const& koerper) {
    if (auto const* anfang = std::get_if<Dateianfang>(&koerper))
        return alles_kopieren(datei, anfang->fd, anfang->laenge);
    return alles_schreiben(datei, std::get<std::string_view>(koerper));
}

}  // namespace

gemeinsam::Ergebnis<Ersetzt> ersetzen_in(Handle const& ordner, std::string const& name, std::string_view bytes, unsigned art) {
    return ersetzen_mit(ordner, name, [bytes](Handle const& d) { return alles_schreiben(d, bytes); }, art);
}

gemeinsam::Ergebnis<Ersetzt> koerper_ersetzen_in(Handle const& ordner, std::string const& name, Inhalt koerper,
                                                 unsigned art) {
    return ersetzen_mit(ordner, name, [&koerper](Handle const& d) { return koerper_schreiben(d, koerper); }, art);
}

gemeinsam::Status alles_kopieren(Handle const& ziel, int quelle, std::uint64_t laenge) {
    Kopierwege wege;
    auto n = bytes_kopieren(quelle, 0, ziel, std::nullopt, laenge, wege);
    if (!n) return n.fehlschlag();
    if (*n < laenge) return gemeinsam::os_fehlschlag(EIO);
    return gemeinsam::erfolg();
}

namespace {

// The name a chain of links ends at: the path itself when it is no link, the
// missing name a dangling link points to (the file is then created there).
// A chain that does not end (a loop) fails.
gemeinsam::Ergebnis<std::filesystem::path> link_ende(std::filesystem::path pfad) {
    for (int schritt = 0; schritt < 40; ++schritt) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(pfad, ec))) return pfad;
        auto ziel = std::filesystem::read_symlink(pfad, ec);
        if (ec) return gemeinsam::os_fehlschlag(ec);
        pfad = ziel.is_absolute() ? ziel : pfad.parent_path() / ziel;
    }
    return gemeinsam::Fehlschlag{gemeinsam::Fehlercode::allgemein,
                                 "Die Verknüpfungen unter diesem Namen enden nirgends", ELOOP};
}

template <class Daten>
gemeinsam::Status ersetzen(std::filesystem::path const& ziel, Daten const& inhalt, unsigned art) {
    std::filesystem::path eltern = ziel.parent_path();
    if (eltern.empty()) eltern = ".";
    auto ordner = ordner_oeffnen(eltern);
    if (!ordner) return ordner.fehlschlag();
    auto r = [&] {
        if constexpr (std::is_same_v<Daten, Inhalt>)
            return koerper_ersetzen_in(*ordner, ziel.filename().string(), inhalt, art);
        else
            return ersetzen_in(*ordner, ziel.filename().string(), std::string_view(inhalt), art);
    }();
    if (!r) return r.fehlschlag();
    return gemeinsam::erfolg();
}

}  // namespace

gemeinsam::Status koerper_ersetzen(std::filesystem::path const& ziel, Inhalt koerper, bool links_folgen) {
    auto ende = links_folgen ? link_ende(ziel) : gemeinsam::Ergebnis<std::filesystem::path>(ziel);
    if (!ende) return ende.fehlschlag();
    return ersetzen(*ende, koerper, ersatz_rechte_behalten | ersatz_dauerhaft);
}

gemeinsam::Status atomar_schreiben(std::filesystem::path const& ziel, gemeinsam::json const& wert) {
    return atomar_schreiben_bytes(ziel, gemeinsam::json_schoen(wert));
}

gemeinsam::Status atomar_schreiben_bytes(std::filesystem::path const& ziel, std::string_view bytes) {
    std::filesystem::path eltern = ziel.parent_path();
    if (eltern.empty()) return gemeinsam::fehlschlag("kein Elternordner");
    if (auto s = ordner_samt_eltern_erstellen(eltern); !s) return s.fehlschlag();
    return ersetzen(ziel, bytes, ersatz_dauerhaft);
}

}  // namespace sys
