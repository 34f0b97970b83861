#include "ordner/pfad.h"

#include <cerrno>

#include "gemeinsam/datei.h"

namespace ordner {

using gemeinsam::Ergebnis;
using gemeinsam::fehlschlag;

namespace {

// U+0000–U+001F, ":", "\", U+007F–U+009F (in UTF-8 C2 80 to C2 9F).
bool verbotenes_zeichen(std::string_view teil) {
    for (std::size_t i = 0; i < teil.size(); ++i) {
        auto b = static_cast<unsigned char>(teil[i]);
        if (b < 0x20 || b == ':' || b == '\\' || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < teil.size()) {
            auto n = static_cast<unsigned char>(teil[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return true;
        }
    }
    return false;
}

bool liegt_in(std::string const& pfad, std::string const& wurzel) {
    if (pfad == wurzel) return true;
    if (wurzel == "/") return !pfad.empty() && pfad[0] == '/';
    return pfad.size() > wurzel.size() && pfad.compare(0, wurzel.size(), wurzel) == 0 &&
           pfad[wurzel.size()] == '/';
}

gemeinsam::Ergebnis<sys::Handle> fehler(int code) { return gemeinsam::os_fehlschlag(code); }

}  // namespace

std::string Ort::relativ(std::size_t anzahl) const {
    std::string r;
    for (std::size_t i = 0; i < anzahl && i < teile.size(); ++i) {
        if (i) r += '/';
        r += teile[i];
    }
    return r;
}

std::filesystem::path Ort::pfad() const {
    auto p = wurzel_pfad;
    for (auto const& t : teile) p /= t;
    return p;
}

std::string fehlertext(gemeinsam::Fehlschlag const& f) {
    if (f.os == EXDEV) return text_ausserhalb;
    return f.text;
}

gemeinsam::Ergebnis<sys::Handle> unter_wurzel(Ort const& ort, std::size_t anzahl, bool ordner) {
    std::string rel = ort.relativ(anzahl);
    auto h = sys::unter_oeffnen(ort.wurzel, rel, ordner);
    if (h || h.os() != EXDEV) return h;
    // The kernel refuses every absolute link and every ".." above the root on
    // the way, also when the place they name lies inside it; the canonical
    // form decides, and the walk is repeated on that form without links.
    auto k = sys::kanonisch(ort.wurzel_pfad / rel);
    if (!k) return k.fehlschlag();
    std::string kan = k->string(), wurzel = ort.wurzel_pfad.string();
    if (!liegt_in(kan, wurzel)) return fehler(EXDEV);
    std::string unter = kan.size() > wurzel.size() ? kan.substr(wurzel == "/" ? 1 : wurzel.size() + 1) : "";
    return sys::unter_oeffnen(ort.wurzel, unter, ordner);
}

gemeinsam::Ergebnis<sys::Handle> ordner_anlegen_bis(Ort const& ort, std::size_t anzahl) {
    auto h = unter_wurzel(ort, anzahl, true);
    if (h || h.os() != ENOENT) return h;
    // Find the deepest folder there is, then make the rest one by one, each
    // inside the handle of the one before.
    std::size_t da = anzahl;
    sys::Handle eltern;
    while (da > 0) {
        --da;
        auto e = unter_wurzel(ort, da, true);
        if (e) {
            eltern = std::move(*e);
            break;
        }
        if (e.os() != ENOENT) return e;
    }
    for (std::size_t i = da; i < anzahl; ++i) {
        auto neu = sys::ordner_anlegen(eltern, ort.teile[i]);
        if (!neu && neu.os() != EEXIST) return neu.fehlschlag();
        auto kind = sys::unterordner_oeffnen(eltern, ort.teile[i]);
        if (!kind) {
            // Made by someone else meanwhile, as a link: follow it only inside.
            if (kind.os() == ELOOP) kind = unter_wurzel(ort, i + 1, true);
            if (!kind) return kind;
        }
        eltern = std::move(*kind);
    }
    return eltern;
}

gemeinsam::Ergebnis<sys::Handle> eltern_oeffnen(Ort const& ort, bool anlegen) {
    std::size_t n = ort.teile.empty() ? 0 : ort.teile.size() - 1;
    if (anlegen) return ordner_anlegen_bis(ort, n);
    return unter_wurzel(ort, n, true);
}

Ergebnis<Ort> pfad_aufloesen(std::filesystem::path const& wurzel, std::string const& pfad) {
    Ort ort;
    ort.wurzel_pfad = wurzel;
    std::string_view text = pfad;
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    ort.gezeigt = std::string(text);

    if (!text.empty()) {
        std::size_t anfang = 0;
        for (;;) {
            std::size_t ende = text.find('/', anfang);
            std::string_view teil = text.substr(anfang, ende == std::string_view::npos ? ende : ende - anfang);
            if (teil.empty() || teil == "." || teil == ".." || verbotenes_zeichen(teil))
                return fehlschlag(text_nicht_erlaubt + ort.gezeigt);
            if (teil.size() > hoechstens_namensbytes) return fehlschlag(text_name_zu_lang);
            ort.teile.emplace_back(teil);
            if (ende == std::string_view::npos) break;
            anfang = ende + 1;
        }
        if (ort.teile.size() > hoechstens_teile) return fehlschlag(text_zu_tief);
    }

    auto w = sys::ordner_oeffnen(wurzel);
    if (!w) return w.fehlschlag();
    ort.wurzel = std::move(*w);

    std::size_t tiefe = 0;
    for (int runde = 0;; ++runde) {
        // The deepest item there is, looked at with and without following links.
        tiefe = ort.teile.size();
        for (; tiefe > 0; --tiefe) {
            std::string rel = ort.relativ(tiefe);
            if (sys::metadaten(ort.wurzel, rel, true) || sys::metadaten(ort.wurzel, rel, false)) break;
        }
        // It must lie inside the root, every link on the way resolved.
        auto h = unter_wurzel(ort, tiefe, false);
        if (h) break;
        // Renamed or removed between the look and the walk: look again.
        bool weg = h.os() == ENOENT && !sys::metadaten(ort.wurzel, ort.relativ(tiefe), false);
        if (!weg || runde == 8) return fehlschlag(fehlertext(h.fehlschlag()));
    }

    if (tiefe == ort.teile.size() && !ort.ist_wurzel()) {
        auto m = sys::metadaten(ort.wurzel, ort.relativ(tiefe), false);
        if (m) {
            if (m->art == sys::Art::link) return fehlschlag(text_link);
            ort.art = m->art;
        }
    } else if (ort.ist_wurzel()) {
        ort.art = sys::Art::ordner;
    }
    return ort;
}

}  // namespace ordner
