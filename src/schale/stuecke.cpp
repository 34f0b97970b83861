/*
 * Holds raw bodies that arrive in chunks and hands each over whole once every chunk has come.
 * stueck_beginnen opens or joins an upload by its id, checks the chunk header against the limits
 * and the chunk states, and returns a Platz that the reader fills through ablegen. stueck_fertig
 * then marks the chunk done, and abschliessen gives the whole body out as a Koerper. A shared
 * Zaehler counts bytes and open uploads for the store and every body, so memory is given back when
 * its last holder lets go. Broken uploads keep their reason for later requests, and aufraeumen
 * drops uploads that sit idle too long.
 */
#include "schale/stuecke.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "system/speicher.h"
#include "system/zwischendatei.h"

namespace schale {

namespace {

// The last 64 broken uploads keep their reason, so a late chunk hears why and not just "unknown".
// The oldest record is dropped first.
constexpr std::size_t gebrochen_gemerkt = 64;
constexpr std::size_t id_laenge_max = 64;

// Plain decimal only, and the whole text must parse: from_chars fails on a sign, on a stray
// character and on overflow past 64 bits.
bool zahl(std::string_view t, std::uint64_t& z) {
    if (t.empty() || t.size() > 20) return false;
    auto [p, f] = std::from_chars(t.data(), t.data() + t.size(), z);
    return f == std::errc() && p == t.data() + t.size();
}

// An id is 1 to 64 ASCII letters, digits, '-' or '_'.
bool id_gueltig(std::string_view id) {
    if (id.empty() || id.size() > id_laenge_max) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

// A chunk goes from fehlt to kommt in stueck_beginnen, then to da in stueck_fertig.
enum Zustand : unsigned char { fehlt, kommt, da };

}  // namespace

// Shared by the store and every upload, so an upload gives back what it holds
// when its last holder lets go, wherever that is.
struct Stuecklager::Zaehler {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::size_t> uploads{0};
};

struct Stuecklager::Upload final : aufruf::Bytehalter {
    // With slot true the upload counts against the open-upload limit; ganz_beginnen passes false.
    Upload(std::shared_ptr<Zaehler> z, bool platz) : zaehler(std::move(z)), slot(platz) {
        if (slot) zaehler->uploads += 1;
    }
    // Gives back every counted byte and the slot, on whichever thread drops the last holder.
    ~Upload() override {
        zaehler->bytes -= belegt;
        if (slot) zaehler->uploads -= 1;
    }
    void belegen(std::uint64_t n) {
        belegt += n;
        zaehler->bytes += n;
    }
    // A file-backed body is mapped over gesamt bytes; otherwise it is the first gesamt bytes of
    // the reserved space.
    std::string_view bytes() const override {
        if (datei) return datei->abbilden(gesamt);
        return daten ? std::string_view(daten->daten(), static_cast<std::size_t>(gesamt)) : std::string_view();
    }
    int fd() const override { return datei ? datei->fd() : -1; }
    std::uint64_t groesse() const override { return gesamt; }
    std::shared_ptr<Zaehler> zaehler;
    bool slot;
    // Bytes of the chunks begun: all this upload's pages that may hold memory.
    std::uint64_t belegt = 0;
    std::uint64_t gesamt = 0;
    std::string befehl;
    std::uint64_t anzahl = 0;
    // The body's file, or else address space for it: memory only where chunks are written.
    std::unique_ptr<sys::Zwischendatei> datei;
    std::unique_ptr<sys::Adressraum> daten;
    std::vector<unsigned char> stuecke;
    // The readers of chunks begun; one that let go unfinished holds nothing back.
    std::vector<std::weak_ptr<void>> leser;
    Uhr::time_point zuletzt;
};

// The order of the checks avoids overflow. With laenge 100, versatz 90 and 20 bytes, 20 > 100 - 90
// refuses the write.
gemeinsam::Status Stuecklager::Platz::ablegen(std::size_t versatz, std::string_view bytes) const {
    if (versatz > laenge || bytes.size() > laenge - versatz) return gemeinsam::fehlschlag("außerhalb des Stücks");
    if (ziel) {
        std::memcpy(ziel + versatz, bytes.data(), bytes.size());
        return gemeinsam::erfolg();
    }
    // Without an address the chunk goes into the upload's file at its place in the whole body.
    if (!upload || !upload->datei) return gemeinsam::fehlschlag("kein Platz");
    if (auto s = upload->datei->schreiben(anfang + versatz, bytes); !s) return s.fehlschlag();
    return gemeinsam::erfolg();
}

std::string_view Stuecklager::Koerper::bytes() const {
    return u_ ? u_->bytes() : std::string_view();
}

// Moves the upload into an aufruf::Koerper; its bytes stay counted until that holder goes.
aufruf::Koerper Stuecklager::Koerper::abgeben() && {
    if (!u_) return {};
    return aufruf::Koerper(std::shared_ptr<aufruf::Bytehalter const>(std::move(u_)));
}

// Reads "id/index/anzahl/gesamt", or "id/ende/anzahl/gesamt" for the closing request. The fourth
// part takes the rest, so an extra slash makes gesamt unreadable. Under "ende" the index stays at
// its default.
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

Stuecklager::Stuecklager(Grenzen g) : g_(g), zaehler_(std::make_shared<Zaehler>()) {}
Stuecklager::Stuecklager() : Stuecklager(Grenzen{}) {}
Stuecklager::~Stuecklager() = default;

std::uint64_t Stuecklager::belegt() const {
    return zaehler_->bytes;
}

// `id` is a copy: it may name the very node that is erased here.
gemeinsam::Fehlschlag Stuecklager::brechen(std::string id, std::string const& grund) {
    // Erasing drops only the store's holder; a reader or body still holding the upload keeps its
    // bytes counted.
    auto it = uploads_.find(id);
    if (it != uploads_.end()) uploads_.erase(it);  // the memory goes, and is counted, with its last holder
    std::string text = "Upload abgebrochen: " + grund;
    gebrochen_.emplace_back(id, text);
    if (gebrochen_.size() > gebrochen_gemerkt) gebrochen_.pop_front();
    return gemeinsam::fehlschlag(std::move(text));
}

// Searches from the newest record, so an id broken twice reports its latest reason.
gemeinsam::Fehlschlag Stuecklager::unbekannt(std::string const& id) const {
    for (auto it = gebrochen_.rbegin(); it != gebrochen_.rend(); ++it)
        if (it->first == id) return gemeinsam::fehlschlag(it->second);
    return gemeinsam::fehlschlag("Upload unbekannt");
}

// The size of the chunk's place; the header is known to fit the upload's limits.
std::uint64_t Stuecklager::laenge_von(Stueckkopf const& k) const {
    // With a chunk size of 4 and gesamt 10, index 2 gets min(4, 10 - 8) = 2 and the others get 4.
    return std::min<std::uint64_t>(g_.stueck, k.gesamt - k.index * g_.stueck);
}

gemeinsam::Ergebnis<Stuecklager::Platz> Stuecklager::stueck_beginnen(Stueckkopf const& k,
                                                                     std::string const& befehl,
                                                                     Uhr::time_point jetzt) {
    // Sweeping first means an idle upload is gone before this chunk looks for it.
    aufraeumen(jetzt);
    auto it = uploads_.find(k.id);
    // A chunk for a broken id gets the break reason rather than opening a fresh upload under that
    // id.
    if (it == uploads_.end()) {
        for (auto const& [id, text] : gebrochen_)
            if (id == k.id) return unbekannt(k.id);
    }
    // anzahl must equal the number of chunks gesamt needs. With a chunk size of 4 and gesamt 10,
    // (10 - 1) / 4 = 2, so anzahl must be 3.
    bool passt = k.anzahl > 0 && k.gesamt > 0 && k.anzahl - 1 == (k.gesamt - 1) / g_.stueck;
    if (!passt || k.index >= k.anzahl) {
        std::string grund = "Stück " + std::to_string(k.index) + " außerhalb des Uploads";
        // A bad chunk breaks an upload already open; for an unknown id it is only refused.
        if (it != uploads_.end()) return brechen(k.id, grund);
        return gemeinsam::fehlschlag("Upload abgelehnt: " + grund);
    }
    if (it == uploads_.end()) {
        // Only the first chunk checks the total size, the open-upload slots and room for its own
        // bytes.
        if (k.gesamt > g_.gesamt) return gemeinsam::fehlschlag("Upload abgelehnt: zu groß");
        if (zaehler_->uploads >= g_.offen)
            return gemeinsam::fehlschlag("Upload abgelehnt: zu viele offene Uploads");
        if (zaehler_->bytes + laenge_von(k) > g_.alle)
            return gemeinsam::fehlschlag("Upload abgelehnt: zu viele Bytes offen");
        auto u = std::make_shared<Upload>(zaehler_, true);
        // If the folder is set, a temporary file holds the body. When it cannot be made, this is
        // reported once and the body falls back to memory.
        if (auslagern_) {
            auto datei = sys::Zwischendatei::anlegen(*auslagern_);
            if (datei) {
                u->datei = std::move(*datei);
            } else if (!auslagern_gemeldet_) {
                auslagern_gemeldet_ = true;
                std::fprintf(stderr, "Lorvo-Desktop: Uploads bleiben im Speicher, keine Datei in %s: %s\n",
                             auslagern_->c_str(), datei.fehler().c_str());
            }
        }
        if (!u->datei) {
            // Reserves address space for the whole body up front.
            auto raum = sys::Adressraum::reservieren(static_cast<std::size_t>(k.gesamt));
            if (!raum) return gemeinsam::fehlschlag("Upload abgelehnt: kein Adressraum frei");
            u->daten = std::move(*raum);
        }
        u->gesamt = k.gesamt;
        u->befehl = befehl;
        u->anzahl = k.anzahl;
        u->stuecke.assign(k.anzahl, fehlt);
        it = uploads_.emplace(k.id, std::move(u)).first;
    }
    Upload& u = *it->second;
    // Each chunk must repeat the upload's command, count and total, or the upload breaks.
    if (u.befehl != befehl || u.anzahl != k.anzahl || u.gesamt != k.gesamt)
        return brechen(k.id, "Stück " + std::to_string(k.index) + " passt nicht zum Upload");
    // A chunk already arriving or done breaks the upload as a duplicate.
    if (u.stuecke[k.index] != fehlt) return brechen(k.id, "Stück " + std::to_string(k.index) + " doppelt");
    // Memory follows the chunks that come, whatever the uploads declared.
    std::uint64_t laenge = laenge_von(k);
    // The byte limit is checked again for every chunk actually coming.
    if (zaehler_->bytes + laenge > g_.alle) return brechen(k.id, "zu viele Bytes offen");
    u.stuecke[k.index] = kommt;
    u.zuletzt = jetzt;
    u.belegen(laenge);
    std::uint64_t anfang = k.index * g_.stueck;
    char* ziel = u.daten ? u.daten->daten() + anfang : nullptr;
    // The Platz owns this token and the upload keeps only a weak reference. While the Platz lives,
    // aufraeumen sees a reader in flight. Expired references are pruned first.
    auto marke = std::make_shared<char>();
    std::erase_if(u.leser, [](auto const& w) { return w.expired(); });
    u.leser.push_back(marke);
    // For a file-backed upload ziel is null, and ablegen writes to the file instead.
    return Platz{it->second, ziel, anfang, static_cast<std::size_t>(laenge), std::move(marke)};
}

gemeinsam::Status Stuecklager::stueck_fertig(Platz const& p, Stueckkopf const& k, std::size_t gelesen,
                                             bool mehr, Uhr::time_point jetzt) {
    auto it = uploads_.find(k.id);
    // The Platz must still point at this upload; an id broken and reopened meanwhile counts as
    // unknown.
    if (it == uploads_.end() || it->second != p.upload) return unbekannt(k.id);
    // mehr means the probe byte past the chunk's end was read.
    if (mehr || gelesen > p.laenge) return brechen(k.id, "Stück " + std::to_string(k.index) + " zu groß");
    if (gelesen < p.laenge) return brechen(k.id, "Stück " + std::to_string(k.index) + " unvollständig");
    it->second->stuecke[k.index] = da;
    it->second->zuletzt = jetzt;
    return gemeinsam::erfolg();
}

// A body of one request, up to hoechstens bytes. It counts its full size at once, takes no slot
// and has no store entry, so nothing sweeps it.
gemeinsam::Ergebnis<Stuecklager::Platz> Stuecklager::ganz_beginnen(std::size_t hoechstens) {
    if (zaehler_->bytes + hoechstens > g_.alle) return gemeinsam::fehlschlag("Upload abgelehnt: zu viele Bytes offen");
    auto raum = sys::Adressraum::reservieren(hoechstens);
    if (!raum) return gemeinsam::fehlschlag("Upload abgelehnt: kein Adressraum frei");
    auto u = std::make_shared<Upload>(zaehler_, false);
    u->daten = std::move(*raum);
    u->belegen(hoechstens);
    char* ziel = u->daten->daten();
    return Platz{std::move(u), ziel, 0, hoechstens, nullptr};
}

// Gives back what went unused: with hoechstens 1000 and 300 read, 700 bytes leave the count.
Stuecklager::Koerper Stuecklager::ganz_fertig(Platz p, std::size_t gelesen) {
    Upload& u = *p.upload;
    gelesen = std::min(gelesen, p.laenge);
    // The pages past the body were never written and hold no memory.
    u.zaehler->bytes -= u.belegt - gelesen;
    u.belegt = gelesen;
    u.gesamt = gelesen;
    return Koerper(std::move(p.upload));
}

// The file is already written and is counted at groesse bytes. It takes a slot only if it is
// larger than one chunk.
gemeinsam::Ergebnis<Stuecklager::Koerper> Stuecklager::versiegelt_annehmen(
    std::unique_ptr<sys::Zwischendatei> datei, std::uint64_t groesse) {
    if (!datei) return gemeinsam::fehlschlag("kein Platz");
    // What would have come in chunks takes a slot; a body of one request does not.
    bool slot = groesse > g_.stueck;
    if (groesse > g_.gesamt) return gemeinsam::fehlschlag("Upload abgelehnt: zu groß");
    if (slot && zaehler_->uploads >= g_.offen)
        return gemeinsam::fehlschlag("Upload abgelehnt: zu viele offene Uploads");
    if (zaehler_->bytes + groesse > g_.alle)
        return gemeinsam::fehlschlag("Upload abgelehnt: zu viele Bytes offen");
    auto u = std::make_shared<Upload>(zaehler_, slot);
    u->datei = std::move(datei);
    u->gesamt = groesse;
    u->belegen(groesse);
    return Koerper(std::move(u));
}

void Stuecklager::abbrechen(std::string const& id, std::string const& grund) {
    // No record is added for an id the store no longer holds.
    if (uploads_.count(id)) brechen(id, grund);
}

gemeinsam::Ergebnis<Stuecklager::Koerper> Stuecklager::abschliessen(Stueckkopf const& k,
                                                                    std::string const& befehl,
                                                                    Uhr::time_point jetzt) {
    // Sweeping first means an upload that went idle is reported as broken, not completed.
    aufraeumen(jetzt);
    auto it = uploads_.find(k.id);
    if (it == uploads_.end()) return unbekannt(k.id);
    Upload& u = *it->second;
    if (u.befehl != befehl || u.anzahl != k.anzahl || u.gesamt != k.gesamt)
        return brechen(k.id, "Abschluss passt nicht zum Upload");
    // Every chunk must be done; one missing or still arriving breaks the upload.
    for (std::uint64_t i = 0; i < u.anzahl; ++i)
        if (u.stuecke[i] != da) return brechen(k.id, "Stück " + std::to_string(i) + " fehlt");
    // Moves the store's holder into the body, so the bytes stay counted until the command lets go.
    Koerper koerper(std::move(it->second));
    uploads_.erase(it);
    return koerper;
}

// Collects the ids first and breaks them afterwards, since brechen erases from uploads_. offen
// tells the timer whether to keep running.
Stuecklager::Sweep Stuecklager::aufraeumen(Uhr::time_point jetzt) {
    Sweep s;
    for (auto const& [id, u] : uploads_) {
        // A chunk still arriving is no sign of an abandoned upload, however long it takes.
        bool im_flug = std::any_of(u->leser.begin(), u->leser.end(), [](auto const& w) { return !w.expired(); });
        if (!im_flug && jetzt - u->zuletzt > g_.alter) s.verworfen.push_back(id);
    }
    for (auto const& id : s.verworfen) brechen(id, "zu lange kein Stück");
    s.offen = !uploads_.empty();
    return s;
}

}  // namespace schale
