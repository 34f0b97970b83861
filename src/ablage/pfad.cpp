#include "ablage/pfad.h"

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "ablage/marke.h"

namespace fs = std::filesystem;

namespace ablage {

using gemeinsam::Ergebnis;
using gemeinsam::fehlschlag;

std::optional<Pfad> kanonisch(Pfad const& pfad) {
    std::error_code ec;
    Pfad k = fs::canonical(pfad, ec);
    if (ec) return std::nullopt;
    return k;
}

Pfad kanonisch_oder_selbst(Pfad const& pfad) {
    auto k = kanonisch(pfad);
    return k ? *k : pfad;
}

std::string vergleichsform(Pfad const& pfad) {
    // Linux names are case-sensitive, "\\" is a name character, and a name
    // that is no valid text is compared as its bytes.
    std::string t = pfad.native();
    while (!t.empty() && t.back() == '/') t.pop_back();
    return t;
}

bool ordner_gleich(Pfad const& a, Pfad const& b) {
    if (vergleichsform(a) == vergleichsform(b)) return true;
    // One folder under two names (a bind mount, a path not in canonical form).
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

bool liegt_in_oder_gleich(Pfad const& a, Pfad const& b) {
    std::string va = vergleichsform(a), vb = vergleichsform(b);
    return va.starts_with(vb + "/") || ordner_gleich(a, b);
}

std::optional<Fehler> ueberschneidung_pruefen(Pfad const& kandidat, std::vector<Fernhalten> const& ordner) {
    for (auto const& o : ordner) {
        Pfad p = kanonisch_oder_selbst(o.pfad);
        if (liegt_in_oder_gleich(kandidat, p) || liegt_in_oder_gleich(p, kandidat))
            return o.konto ? fehler::konto_ueberschneidung() : fehler::liste();
    }
    return std::nullopt;
}

std::string nicht_erreichbar_text(Eintrag const& e) {
    return "Der Lorvo-Ordner „" + e.name.value_or("") + "“ ist nicht erreichbar: " + e.pfad.value_or("");
}

Ergebnis<Pfad> ordner_finden(Eintrag const& e) {
    std::error_code ec;
    if (e.art == art_lokal && e.pfad && Pfad(*e.pfad).is_absolute() && fs::is_directory(*e.pfad, ec)) {
        Pfad ordner(*e.pfad);
        if (marken_kennung(ordner) == e.id) {
            Pfad k = fs::canonical(ordner, ec);
            if (ec) return gemeinsam::os_fehlschlag(ec);
            return k;
        }
        return fehlschlag(nicht_erreichbar_text(e) + " (Lorvos Marke fehlt oder gehört einem anderen Ordner)");
    }
    return fehlschlag(nicht_erreichbar_text(e));
}

namespace {

// The parent as a path would name it: none for the root or a bare name.
std::optional<Pfad> eltern(std::string const& text) {
    std::string s = text;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    Pfad p(s);
    if (!p.has_relative_path()) return std::nullopt;
    Pfad e = p.parent_path();
    if (e.empty()) return std::nullopt;
    return e;
}

}  // namespace

EintragZustand eintrag_zustand(Eintrag& e) {
    if (e.art != art_lokal) return {Zustand::da, false};
    if (ordner_finden(e)) return {Zustand::da, false};
    if (!e.pfad) return {Zustand::nicht_gefunden, false};
    auto oben = eltern(*e.pfad);
    if (!oben) return {Zustand::nicht_gefunden, false};

    std::error_code ec;
    fs::directory_iterator it(*oben, ec);
    if (ec) return {Zustand::nicht_gefunden, false};
    std::vector<Pfad> treffer;
    std::size_t gesehen = 0;
    for (; it != fs::directory_iterator() && gesehen < max_suche; it.increment(ec)) {
        if (ec) break;
        ++gesehen;
        fs::directory_entry const& eintrag = *it;
        std::string name = eintrag.path().filename().string();
        if (name.starts_with(".")) continue;
        // The entry itself: a link to a folder is not the folder.
        std::error_code sec;
        if (!fs::is_directory(eintrag.symlink_status(sec)) || sec) continue;
        if (marken_kennung(eintrag.path()) == e.id) treffer.push_back(eintrag.path());
    }
    if (treffer.size() > 1) return {Zustand::mehrdeutig, false};
    if (treffer.empty()) return {Zustand::nicht_gefunden, false};
    auto k = kanonisch(treffer.front());
    // A path that is no text cannot be stored: kept lossily it would be "found"
    // again at every look and never reached.
    if (!k || !gemeinsam::ist_utf8(k->native())) return {Zustand::nicht_gefunden, false};
    std::string neu = gemeinsam::pfad_text(*k);
    if (e.pfad == neu) return {Zustand::da, false};
    e.pfad = std::move(neu);
    return {Zustand::da, true};
}

bool ist_kontoordner(Eintrag const& e, std::optional<Pfad> const& konto) {
    if (!konto || !e.pfad || e.art != art_lokal) return false;
    Pfad a = kanonisch_oder_selbst(*e.pfad), b = kanonisch_oder_selbst(*konto);
    return liegt_in_oder_gleich(a, b) || liegt_in_oder_gleich(b, a);
}

}  // namespace ablage
