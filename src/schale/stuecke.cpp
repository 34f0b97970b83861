#include "schale/stuecke.h"

#include <charconv>

namespace schale {

namespace {

constexpr std::size_t gebrochen_gemerkt = 64;
constexpr std::size_t id_laenge_max = 64;

bool zahl(std::string_view t, std::uint64_t& z) {
    if (t.empty() || t.size() > 20) return false;
    auto [p, f] = std::from_chars(t.data(), t.data() + t.size(), z);
    return f == std::errc() && p == t.data() + t.size();
}

bool id_gueltig(std::string_view id) {
    if (id.empty() || id.size() > id_laenge_max) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
            return false;
    return true;
}

enum Zustand : unsigned char { fehlt, kommt, da };

}  // namespace

struct Stuecklager::Upload {
    std::string befehl;
    std::uint64_t anzahl = 0;
    std::uint64_t gesamt = 0;
    std::string daten;
    std::vector<unsigned char> stuecke;
    Uhr::time_point zuletzt;
};

std::optional<Stueckkopf> stueckkopf_lesen(std::string_view wert) {
    Stueckkopf k;
    std::string_view teile[4];
    for (int i = 0; i < 4; ++i) {
        auto ende = i < 3 ? wert.find('/') : std::string_view::npos;
        if (i < 3 && ende == std::string_view::npos) return std::nullopt;
        teile[i] = wert.substr(0, ende);
        wert = ende == std::string_view::npos ? std::string_view() : wert.substr(ende + 1);
    }
    if (!id_gueltig(teile[0])) return std::nullopt;
    k.id = teile[0];
    k.ende = teile[1] == "ende";
    if (!k.ende && !zahl(teile[1], k.index)) return std::nullopt;
    if (!zahl(teile[2], k.anzahl) || !zahl(teile[3], k.gesamt)) return std::nullopt;
    return k;
}

Stuecklager::Stuecklager(Grenzen g) : g_(g) {}
Stuecklager::Stuecklager() : Stuecklager(Grenzen{}) {}
Stuecklager::~Stuecklager() = default;

gemeinsam::Fehlschlag Stuecklager::brechen(std::string const& id, std::string const& grund) {
    auto it = uploads_.find(id);
    if (it != uploads_.end()) {
        belegt_ -= it->second->gesamt;
        uploads_.erase(it);  // the buffer goes with the last reader still holding it
    }
    std::string text = "Upload abgebrochen: " + grund;
    gebrochen_.emplace_back(id, text);
    if (gebrochen_.size() > gebrochen_gemerkt) gebrochen_.pop_front();
    return gemeinsam::fehlschlag(std::move(text));
}

gemeinsam::Fehlschlag Stuecklager::unbekannt(std::string const& id) const {
    for (auto it = gebrochen_.rbegin(); it != gebrochen_.rend(); ++it)
        if (it->first == id) return gemeinsam::fehlschlag(it->second);
    return gemeinsam::fehlschlag("Upload unbekannt");
}

gemeinsam::Ergebnis<Stuecklager::Platz> Stuecklager::stueck_beginnen(Stueckkopf const& k, std::string const& befehl,
                                                                      Uhr::time_point jetzt) {
    aufraeumen(jetzt);
    auto it = uploads_.find(k.id);
    if (it == uploads_.end()) {
        for (auto const& [id, text] : gebrochen_)
            if (id == k.id) return unbekannt(k.id);
    }
    bool passt = k.anzahl > 0 && k.gesamt > 0 && k.anzahl == (k.gesamt + g_.stueck - 1) / g_.stueck;
    if (!passt || k.index >= k.anzahl) {
        std::string grund = "Stück " + std::to_string(k.index) + " außerhalb des Uploads";
        if (it != uploads_.end()) return brechen(k.id, grund);
        return gemeinsam::fehlschlag("Upload abgelehnt: " + grund);
    }
    if (it == uploads_.end()) {
        if (k.gesamt > g_.gesamt) return gemeinsam::fehlschlag("Upload abgelehnt: zu groß");
        if (uploads_.size() >= g_.offen) return gemeinsam::fehlschlag("Upload abgelehnt: zu viele offene Uploads");
        if (belegt_ + k.gesamt > g_.alle) return gemeinsam::fehlschlag("Upload abgelehnt: zu viele Bytes offen");
        auto u = std::make_shared<Upload>();
        u->befehl = befehl;
        u->anzahl = k.anzahl;
        u->gesamt = k.gesamt;
        u->daten.resize(k.gesamt);
        u->stuecke.assign(k.anzahl, fehlt);
        belegt_ += k.gesamt;
        it = uploads_.emplace(k.id, std::move(u)).first;
    }
    Upload& u = *it->second;
    if (u.befehl != befehl || u.anzahl != k.anzahl || u.gesamt != k.gesamt)
        return brechen(k.id, "Stück " + std::to_string(k.index) + " passt nicht zum Upload");
    if (u.stuecke[k.index] != fehlt) return brechen(k.id, "Stück " + std::to_string(k.index) + " doppelt");
    u.stuecke[k.index] = kommt;
    u.zuletzt = jetzt;
    std::uint64_t anfang = k.index * g_.stueck;
    std::uint64_t laenge = std::min<std::uint64_t>(g_.stueck, u.gesamt - anfang);
    return Platz{it->second, u.daten.data() + anfang, static_cast<std::size_t>(laenge)};
}

gemeinsam::Status Stuecklager::stueck_fertig(Platz const& p, Stueckkopf const& k, std::size_t gelesen, bool mehr,
                                             Uhr::time_point jetzt) {
    auto it = uploads_.find(k.id);
    if (it == uploads_.end() || it->second != p.upload) return unbekannt(k.id);
    if (mehr || gelesen > p.laenge) return brechen(k.id, "Stück " + std::to_string(k.index) + " zu groß");
    if (gelesen < p.laenge) return brechen(k.id, "Stück " + std::to_string(k.index) + " unvollständig");
    it->second->stuecke[k.index] = da;
    it->second->zuletzt = jetzt;
    return gemeinsam::erfolg();
}

void Stuecklager::abbrechen(std::string const& id, std::string const& grund) {
    if (uploads_.count(id)) brechen(id, grund);
}

gemeinsam::Ergebnis<std::string> Stuecklager::abschliessen(Stueckkopf const& k, std::string const& befehl,
                                                           Uhr::time_point jetzt) {
    aufraeumen(jetzt);
    auto it = uploads_.find(k.id);
    if (it == uploads_.end()) return unbekannt(k.id);
    Upload& u = *it->second;
    if (u.befehl != befehl || u.anzahl != k.anzahl || u.gesamt != k.gesamt)
        return brechen(k.id, "Abschluss passt nicht zum Upload");
    for (std::uint64_t i = 0; i < u.anzahl; ++i)
        if (u.stuecke[i] != da) return brechen(k.id, "Stück " + std::to_string(i) + " fehlt");
    std::string daten = std::move(u.daten);
    belegt_ -= u.gesamt;
    uploads_.erase(it);
    return daten;
}

bool Stuecklager::aufraeumen(Uhr::time_point jetzt) {
    for (auto it = uploads_.begin(); it != uploads_.end();) {
        auto weiter = std::next(it);
        if (jetzt - it->second->zuletzt > g_.alter) brechen(it->first, "zu lange kein Stück");
        it = weiter;
    }
    return !uploads_.empty();
}

}  // namespace schale
