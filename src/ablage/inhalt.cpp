#include "ablage/inhalt.h"

#include <array>
#include <memory>
#include <vector>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "system/datei.h"
#include "system/netz.h"

namespace ablage {

namespace fs = std::filesystem;

bool wird_ignoriert(std::string_view name) {
    static constexpr std::array<std::string_view, 6> namen = {
        ".DS_Store", ".localized", "Thumbs.db", "desktop.ini", std::string_view("Icon\r", 5), ".lorvo-ordner.json",
    };
    for (auto n : namen)
        if (name == n) return true;
    // Every temporary of that look, whoever left it, is no content. Only the
    // sweep, which deletes, keeps to the names this host provably left.
    return name.starts_with(gemeinsam::tmp_praefix);
}

std::optional<std::string> freier_name(Pfad const& ordner, std::string_view name) {
    return freier_name(ordner, name, [](std::string const&) { return false; });
}

std::optional<std::string> freier_name(Pfad const& ordner, std::string_view name,
                                       std::function<bool(std::string const&)> const& vergeben) {
    // ".hidden" is all stem: a dot in front starts no extension.
    std::size_t punkt = name.rfind('.');
    std::string_view stamm = name, endung;
    if (punkt != std::string_view::npos && punkt > 0) {
        stamm = name.substr(0, punkt);
        endung = name.substr(punkt);
    }
    for (int n = 2; n <= 999; ++n) {
        std::string kandidat = std::string(stamm) + " (" + std::to_string(n) + ")" + std::string(endung);
        if (vergeben(kandidat)) continue;
        std::error_code ec;
        auto st = fs::symlink_status(ordner / kandidat, ec);
        if (ec || st.type() == fs::file_type::not_found) return kandidat;
    }
    return std::nullopt;
}

namespace {

// A folder still to be listed: opened from its parent when its turn comes, so the
// stack holds no more open handles than the walk is deep.
struct Offen {
    std::shared_ptr<sys::Handle> eltern;
    std::string name;
    unsigned tiefe;
};

// Walks the tree below the folder, last pushed first. `je` sees every entry of a
// listed folder and may push it (only folders are ever opened, never through a
// link); answering false ends the walk.
template <class Je>
void laufen(Pfad const& ordner, Je&& je) {
    auto wurzel = sys::ordner_oeffnen(ordner);
    if (!wurzel) return;
    std::vector<Offen> stapel;
    auto liste = [&](std::shared_ptr<sys::Handle> const& h, unsigned tiefe) {
        auto eintraege = sys::auflisten(*h);
        if (!eintraege) return true;  // not listable: skipped
        for (auto const& e : *eintraege) {
            auto schieben = [&] {
                if (tiefe < tiefe_hoechstens) stapel.push_back({h, e.name, tiefe + 1});
            };
            if (!je(*h, e, schieben)) return false;
        }
        return true;
    };
    if (!liste(std::make_shared<sys::Handle>(std::move(*wurzel)), 0)) return;
    while (!stapel.empty()) {
        Offen o = std::move(stapel.back());
        stapel.pop_back();
        auto h = sys::unterordner_oeffnen(*o.eltern, o.name);
        o.eltern.reset();
        if (!h) continue;  // gone or replaced by a link meanwhile
        if (!liste(std::make_shared<sys::Handle>(std::move(*h)), o.tiefe)) return;
    }
}

}  // namespace

Inhalt inhalt_erfassen(Pfad const& ordner) {
    Inhalt i;
    laufen(ordner, [&](sys::Handle const& h, sys::Verzeichniseintrag const& e, auto&& schieben) {
        if (wird_ignoriert(gemeinsam::utf8_verlustbehaftet(e.name))) return true;
        std::optional<sys::Art> art = e.art;
        if (!art) {
            // Only where the listing leaves the type open.
            auto m = sys::metadaten(h, e.name, false);
            if (!m) return true;
            art = m->art;
        }
        if (*art == sys::Art::ordner) {
            ++i.ordner;
            schieben();
        } else {
            ++i.dateien;  // files, and links of any kind: counted, never followed
        }
        if (i.dateien + i.ordner >= erfassen_hoechstens) {
            i.gekuerzt = true;
            return false;
        }
        return true;
    });
    return i;
}

Ausgelagert ausgelagert_zaehlen(Pfad const&) {
    // Linux file systems keep no placeholder files: nothing is ever offloaded,
    // so the count is 0 without walking up to 200000 entries for it.
    return {};
}

bool netzpfad_text(std::string_view t) {
    if (t.substr(0, 8) == R"(\\?\UNC\)") return true;
    if (t.size() >= 2 && t.substr(0, 2) == R"(\\)") return !(t.size() >= 4 && t.substr(0, 4) == R"(\\?\)");
    return false;
}

bool netzpfad(Pfad const& pfad) {
    return netzpfad_text(gemeinsam::utf8_verlustbehaftet(pfad.native())) || sys::netzlaufwerk(pfad);
}

}  // namespace ablage
