// The reading commands: ordner_readdir, ordner_stat, ordner_lesen.
#include <algorithm>
#include <cerrno>
#include <memory>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "ordner/argumente.h"
#include "ordner/befehle.h"
#include "ordner/datei.h"
#include "ordner/pfad.h"
#include "system/speicher.h"

namespace ordner {

namespace {

constexpr char const* text_fehlt = "fehlt";
constexpr char const* text_ist_ordner = "ist ein Ordner";
constexpr char const* text_keine_datei = "ist keine gewöhnliche Datei";
constexpr char const* text_zu_gross = "Die Datei ist größer als 1 GiB und wird nicht gelesen";
constexpr char const* text_geaendert = "Die Datei wurde beim Lesen geändert — bitte noch einmal versuchen";
static_assert(aufruf::max_roh_bytes == 1ull << 30, "the text names the limit");

struct Eingabe {
    std::string pfad;
    std::optional<std::uint64_t> epoche;
};

gemeinsam::Ergebnis<Eingabe> eingabe_lesen(aufruf::Aufruf const& aufruf) {
    aufruf::Argumente a(aufruf);
    auto pfad = a.text("path");
    if (!pfad) return gemeinsam::fehlschlag(pfad.fehler());
    auto epoche = epoche_lesen(a);
    if (!epoche) return gemeinsam::fehlschlag(epoche.fehler());
    return Eingabe{*pfad, *epoche};
}

// The folder the item names, opened for listing, never through a link.
gemeinsam::Ergebnis<sys::Handle> ordner_des_orts(Ort const& ort) {
    if (ort.ist_wurzel()) return unter_wurzel(ort, 0, true);
    auto eltern = eltern_oeffnen(ort, false);
    if (!eltern) return eltern;
    return sys::unterordner_oeffnen(*eltern, ort.name());
}

aufruf::Rueckgabe readdir_in(Ort const& ort) {
    auto ordner = ordner_des_orts(ort);
    if (!ordner) return aufruf::ablehnen(fehlertext(ordner.fehlschlag()));
    auto eintraege = sys::auflisten(*ordner);
    if (!eintraege) return aufruf::ablehnen(eintraege.fehler());
    std::vector<Datei> dateien;
    dateien.reserve(eintraege->size());
    for (auto const& e : *eintraege) {
        if (e.art == sys::Art::link) continue;
        // The host's own temporary files are no content of the folder.
        if (gemeinsam::tmp_herkunft(e.name)) continue;
        // Entries are no links, so not following them reads the same, and a
        // link put there meanwhile is not followed out of the folder.
        auto m = sys::metadaten(*ordner, e.name, false);
        if (!m || m->art == sys::Art::link) continue;
        dateien.push_back(datei_aus_metadaten(e.name, *m));
    }
    std::stable_sort(dateien.begin(), dateien.end(),
                     [](Datei const& a, Datei const& b) { return a.name < b.name; });
    aufruf::json liste = aufruf::json::array();
    for (auto const& d : dateien) liste.push_back(d.als_json());
    aufruf::json antwort;
    antwort["files"] = std::move(liste);
    return antwort;
}

aufruf::Rueckgabe stat_in(Ort const& ort) {
    gemeinsam::Ergebnis<sys::Metadaten> m = gemeinsam::fehlschlag("");
    std::string name;
    if (ort.ist_wurzel()) {
        m = sys::metadaten(ort.wurzel, "", true);
        name = ort.wurzel_pfad.filename().string();
    } else {
        auto eltern = eltern_oeffnen(ort, false);
        if (!eltern) return aufruf::ablehnen(eltern.os() == EXDEV ? text_ausserhalb : text_fehlt);
        m = sys::metadaten(*eltern, ort.name(), false);
        name = ort.name();
    }
    if (!m) return aufruf::ablehnen(text_fehlt);
    if (m->art == sys::Art::link) return aufruf::ablehnen(text_link);
    return datei_aus_metadaten(name, *m).als_json();
}

// The sealed file as the answer's bytes, which the shell hands on as they are.
class Gelesen final : public aufruf::Speicherdatei {
public:
    explicit Gelesen(std::unique_ptr<sys::Abbild const> abbild) : abbild_(std::move(abbild)) {}
    int fd() const override { return abbild_->fd(); }
    std::string_view bytes() const override { return abbild_->bytes(); }

private:
    std::unique_ptr<sys::Abbild const> abbild_;
};

// `grenze`: the most bytes the answer's way carries.
aufruf::Rueckgabe lesen_in(Ort const& ort, std::uint64_t grenze) {
    if (ort.ist_wurzel()) return aufruf::ablehnen(text_ist_ordner);
    auto eltern = eltern_oeffnen(ort, false);
    if (!eltern) return aufruf::ablehnen(fehlertext(eltern.fehlschlag()));
    auto vorher = sys::metadaten(*eltern, ort.name(), false);
    if (vorher && vorher->art == sys::Art::ordner) return aufruf::ablehnen(text_ist_ordner);
    auto datei = sys::zum_lesen_oeffnen(*eltern, ort.name());
    if (!datei) {
        if (datei.os() == ELOOP) return aufruf::ablehnen(text_link);
        if (datei.os() == EINVAL) return aufruf::ablehnen(text_keine_datei);
        return aufruf::ablehnen(datei.fehler());
    }
    // What was opened, not what the name meant a moment ago, decides.
    auto m = sys::metadaten(*datei, "", true);
    if (!m) return aufruf::ablehnen(m.fehler());
    if (m->art == sys::Art::ordner) return aufruf::ablehnen(text_ist_ordner);
    if (m->art != sys::Art::datei) return aufruf::ablehnen(text_keine_datei);
    // The kernel moves the bytes into shared memory that the shell hands on as it is.
    // The size decides before a byte is copied.
    auto bytes = sys::in_speicherdatei(*datei, grenze);
    if (!bytes) {
        if (bytes.os() == EFBIG)
            // A file past the limit of every way is refused as such, whichever way asked.
            return aufruf::ablehnen(grenze < aufruf::max_roh_bytes && m->groesse <= aufruf::max_roh_bytes
                                        ? aufruf::zu_gross_fuer_weg(grenze)
                                        : text_zu_gross);
        if (bytes.os() == EAGAIN) return aufruf::ablehnen(text_geaendert);
        return aufruf::ablehnen(bytes.fehler());
    }
    return aufruf::Bytes{{}, std::make_shared<Gelesen>(std::move(*bytes))};
}

template <class Arbeit>
aufruf::Rueckgabe lesebefehl(ablage::Ablage& ablage, ablage::GeteilterGriff const& griff, aufruf::Aufruf const& aufruf, Arbeit arbeit) {
    auto e = eingabe_lesen(aufruf);
    if (!e) return aufruf::ablehnen(e.fehler());
    auto zugang = zugang_nehmen(ablage, griff, e->epoche);
    if (!zugang) return aufruf::ablehnen(zugang.fehler());
    auto ort = pfad_aufloesen(zugang->wurzel, e->pfad);
    if (!ort) return aufruf::ablehnen(ort.fehler());
    return arbeit(*ort);
}

}  // namespace

aufruf::Rueckgabe ordner_readdir(schale::App&, ablage::Ablage& ablage, aufruf::Aufruf const& aufruf,
                                 ablage::GeteilterGriff const& griff) {
    return lesebefehl(ablage, griff, aufruf, readdir_in);
}

aufruf::Rueckgabe ordner_stat(schale::App&, ablage::Ablage& ablage, aufruf::Aufruf const& aufruf,
                              ablage::GeteilterGriff const& griff) {
    return lesebefehl(ablage, griff, aufruf, stat_in);
}

aufruf::Rueckgabe ordner_lesen(schale::App&, ablage::Ablage& ablage, aufruf::Aufruf const& aufruf,
                               ablage::GeteilterGriff const& griff) {
    std::uint64_t grenze =
        std::min(aufruf::max_roh_bytes, aufruf.antwort_hoechstens.value_or(aufruf::max_roh_bytes));
    return lesebefehl(ablage, griff, aufruf, [grenze](Ort const& ort) { return lesen_in(ort, grenze); });
}

}  // namespace ordner
