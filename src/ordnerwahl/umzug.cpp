#include "ordnerwahl/umzug.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "gemeinsam/zeit.h"
#include "ablage/inhalt.h"
#include "ablage/wahl.h"
#include "ablage/zustaende.h"
#include "system/datei.h"
#include "system/kopie.h"
#include "system/prozess.h"

namespace ordnerwahl {

using namespace ablage;

namespace fs = std::filesystem;
using gemeinsam::Ergebnis;
using gemeinsam::fehlschlag;
using gemeinsam::Status;

namespace {

// Names as the system lists them: the file work uses these bytes, the page's
// texts their lossy form, so a name that is not valid UTF-8 still moves.
using Teile = std::vector<std::string>;

struct PlanEintrag {
    Teile teile;
    std::uint64_t groesse = 0;
    bool ist_ordner = false;
};

struct Umzugsstand {
    std::uint64_t dateien = 0, gesamt = 0, bytes = 0, gesamt_bytes = 0;
};

constexpr std::size_t kopierpuffer = 1u << 20;
constexpr std::size_t vergleichspuffer = 1u << 16;
constexpr unsigned max_tiefe = 40;

std::string text(fs::path const& p) {
    return gemeinsam::pfad_text(p);
}

std::string verbunden(Teile const& teile) {
    std::string s;
    for (auto const& t : teile) {
        if (!s.empty()) s += '/';
        s += t;
    }
    return gemeinsam::utf8_verlustbehaftet(s);
}

fs::path angehaengt(fs::path basis, Teile const& teile) {
    for (auto const& t : teile) basis /= t;
    return basis;
}

std::string os_text(std::error_code const& ec) {
    return gemeinsam::os_fehler(ec);
}

Status plan_erfassen(fs::path const& ordner, Teile const& teile, unsigned tiefe,
                     std::vector<PlanEintrag>& plan, std::uint64_t& ausgelassen) {
    if (tiefe > max_tiefe) return fehlschlag("zu tief verschachtelt: " + text(ordner));
    std::error_code ec;
    fs::directory_iterator it(ordner, ec);
    if (ec) return fehlschlag(text(ordner) + ": " + os_text(ec));

    struct Gelistet {
        std::string name;
        fs::file_type art;
        std::uint64_t groesse;
    };
    std::vector<Gelistet> eintraege;
    // A listing that ends early or an entry that cannot be read stops the plan:
    // a file left out here would be missing in the new folder without a word.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fehlschlag(text(ordner) + ": " + os_text(ec));
        // The type the listing delivers; no link is followed.
        auto art = it->symlink_status(ec).type();
        if (ec) return fehlschlag(text(it->path()) + ": " + os_text(ec));
        std::uint64_t groesse = 0;
        if (art == fs::file_type::regular) {
            groesse = it->file_size(ec);
            if (ec) return fehlschlag(text(it->path()) + ": " + os_text(ec));
        }
        eintraege.push_back({it->path().filename().native(), art, groesse});
    }
    if (ec) return fehlschlag(text(ordner) + ": " + os_text(ec));
    std::stable_sort(eintraege.begin(), eintraege.end(),
                     [](Gelistet const& a, Gelistet const& b) { return a.name < b.name; });

    for (auto const& e : eintraege) {
        if (wird_ignoriert(gemeinsam::utf8_verlustbehaftet(e.name))) continue;
        Teile unter = teile;
        unter.push_back(e.name);
        switch (e.art) {
            case fs::file_type::directory: {
                plan.push_back({unter, 0, true});
                if (auto s = plan_erfassen(ordner / e.name, unter, tiefe + 1, plan, ausgelassen); !s)
                    return s;
                break;
            }
            case fs::file_type::regular:
                plan.push_back({std::move(unter), e.groesse, false});
                break;
            default:
                // Links, FIFOs, sockets and devices: never followed, never opened.
                ++ausgelassen;
        }
    }
    return gemeinsam::erfolg();
}

// Reads until the buffer is full or the file ends.
Ergebnis<std::size_t> voll_lesen(sys::Datei& datei, std::vector<char>& puffer) {
    std::size_t gefuellt = 0;
    while (gefuellt < puffer.size()) {
        auto n = datei.lesen_teil(puffer.data() + gefuellt, puffer.size() - gefuellt);
        if (!n) return fehlschlag(n.fehler());
        if (*n == 0) break;
        gefuellt += *n;
    }
    return gefuellt;
}

// Both files as they were when compared, for the final check.
struct Kennungen {
    sys::Kennung quelle, ziel;
};

// Byte for byte; equal gives the identities both had before they were read.
// A cancel ends it with "abgebrochen".
Ergebnis<std::optional<Kennungen>> dateien_gleich(fs::path const& a, fs::path const& b,
                                                  std::atomic<bool> const& abbrechen) {
    std::error_code ec;
    auto sa = fs::status(a, ec);
    if (ec) return fehlschlag(os_text(ec));
    auto sb = fs::status(b, ec);
    if (ec) return fehlschlag(os_text(ec));
    // Only regular files are compared; anything else is never opened.
    if (!fs::is_regular_file(sa) || !fs::is_regular_file(sb)) return std::optional<Kennungen>{};
    auto da = sys::Datei::lesen(a, true);
    if (!da) return fehlschlag(da.fehler());
    auto db = sys::Datei::lesen(b, true);
    if (!db) return fehlschlag(db.fehler());
    auto ka = da->kennung();
    if (!ka) return fehlschlag(ka.fehler());
    auto kb = db->kennung();
    if (!kb) return fehlschlag(kb.fehler());
    if (ka->groesse != kb->groesse) return std::optional<Kennungen>{};

    std::vector<char> pa(vergleichspuffer), pb(vergleichspuffer);
    for (;;) {
        if (abbrechen.load(std::memory_order_relaxed)) return fehlschlag("abgebrochen");
        auto na = voll_lesen(*da, pa);
        if (!na) return fehlschlag(na.fehler());
        auto nb = voll_lesen(*db, pb);
        if (!nb) return fehlschlag(nb.fehler());
        if (*na != *nb || !std::equal(pa.begin(), pa.begin() + *na, pb.begin()))
            return std::optional<Kennungen>{};
        if (*na == 0) return std::optional<Kennungen>{Kennungen{*ka, *kb}};
    }
}

// A few threads working off a queue.
class Mannschaft {
public:
    explicit Mannschaft(unsigned anzahl) {
        for (unsigned i = 0; i < anzahl; ++i) faeden_.emplace_back([this] { arbeiten(); });
    }
    ~Mannschaft() {
        {
            std::lock_guard l(m_);
            ende_ = true;
        }
        cv_.notify_all();
        for (auto& f : faeden_) f.join();
    }
    void auftrag(std::function<void(std::vector<char>&)> arbeit) {
        {
            std::lock_guard l(m_);
            reihe_.push_back(std::move(arbeit));
        }
        cv_.notify_one();
    }

private:
    using Arbeit = std::function<void(std::vector<char>&)>;
    void arbeiten() {
        std::vector<char> puffer;  // made on first use: most flushing threads never read
        for (;;) {
            Arbeit a;
            {
                std::unique_lock l(m_);
                cv_.wait(l, [&] { return ende_ || !reihe_.empty(); });
                if (reihe_.empty()) return;
                a = std::move(reihe_.front());
                reihe_.pop_front();
            }
            if (puffer.empty()) puffer.resize(kopierpuffer);
            a(puffer);
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Arbeit> reihe_;
    bool ende_ = false;
    std::vector<std::thread> faeden_;
};

// Copies read and write on a few threads. Flushes mostly wait for the
// device's cache flush, which the block layer merges for all waiting at
// once: the more fsyncs wait together, the fewer flushes in a row.
constexpr unsigned kopierfaeden = 8;
constexpr unsigned sicherungsfaeden = 32;
// A round: the copies being flushed and read back at once. A cancel waits at
// most for the flushes of one round.
constexpr std::size_t runde_dateien = 64;
constexpr std::uint64_t runde_bytes = 64u << 20;
// How far the copies may run ahead of the renames.
constexpr std::size_t vorlauf_dateien = 4 * runde_dateien;
constexpr std::uint64_t vorlauf_bytes = 4 * runde_bytes;

// One file to copy and everything known about it on the way.
struct Auftrag {
    std::size_t index = 0;  // in the plan
    fs::path quelle, ziel, temp;
    std::uint64_t groesse = 0;  // the plan's
    // The copy:
    sys::Kennung quelle_kennung, temp_kennung;
    sys::Datei::Kopie kopie;
    bool temp_da = false;
    bool bewiesen = false;  // flushed and read back
    // In place:
    bool eingesetzt = false;
    sys::Kennung ziel_kennung;
};

class Lauf {
public:
    Lauf(schale::App& app, std::atomic<bool> const& abbrechen) : app_(app), abbrechen_(abbrechen) {}

    bool abgebrochen() const { return abbrechen_.load(std::memory_order_relaxed); }
    std::atomic<bool> const& abbrechen() const { return abbrechen_; }

    // The plan's totals; the first event.
    void beginnen(Umzugsstand const& stand) {
        std::lock_guard l(stand_m_);
        stand_ = stand;
        fortschritt_melden();
    }
    // One more file handled, copied or found equal.
    void erledigt(std::uint64_t groesse) {
        std::lock_guard l(stand_m_);
        ++stand_.dateien;
        stand_.bytes += groesse;
        fortschritt_melden();
    }
    void fortschritt_melden() {
        auto const& stand = stand_;
        std::uint64_t jetzt = gemeinsam::jetzt_ms();
        if (jetzt - letzte_meldung_ <= 149 && stand.dateien != stand.gesamt) return;
        letzte_meldung_ = jetzt;
        app_.senden(umzug_ereignis, {{"dateien", stand.dateien},
                                     {"gesamt", stand.gesamt},
                                     {"bytes", stand.bytes},
                                     {"gesamt_bytes", stand.gesamt_bytes}});
    }

    // Names given to copies still on their way count as taken.
    bool vorgemerkt(fs::path const& p) const { return vorgemerkt_.count(p) > 0; }
    std::optional<std::string> frei(fs::path const& ordner, std::string const& name) const {
        return freier_name(ordner, name, [&](std::string const& n) { return vorgemerkt(ordner / n); });
    }

    void ordner_angelegt(fs::path const& ordner) {
        std::lock_guard l(m_);
        geaendert_.insert(ordner.parent_path());
    }
    bool angehalten() const { return halt_.load(std::memory_order_relaxed); }
    // The walk over the plan has ended; its failure stops everything.
    void zugeordnet(Status const& s) {
        std::lock_guard l(m_);
        if (!s) scheitern(s.fehler());
        zugeordnet_ = true;
        cv_.notify_all();
    }

    // Queues a copy; it starts at once on a free thread. Copies run at most
    // a bounded stretch ahead of the renames, so a cancel has little to
    // throw away; false when the run stops meanwhile.
    bool kopie_starten(std::size_t index, fs::path quelle, fs::path ziel, std::uint64_t groesse) {
        auto a = std::make_unique<Auftrag>();
        a->index = index;
        a->quelle = std::move(quelle);
        a->ziel = std::move(ziel);
        a->temp = a->ziel.parent_path() / gemeinsam::tmp_name();
        a->groesse = groesse;
        vorgemerkt_.insert(a->ziel);
        Auftrag* roh = a.get();
        {
            std::unique_lock l(m_);
            cv_.wait(l, [&] {
                std::size_t voraus = auftraege_.size() - naechster_;
                return fehler_ || voraus == 0 || (voraus < vorlauf_dateien && vorlauf_bytes_ < vorlauf_bytes);
            });
            if (fehler_) return false;
            nach_index_[index] = roh;
            auftraege_.push_back(std::move(a));
            vorlauf_bytes_ += groesse;
            ++unterwegs_;
        }
        kopierer_.auftrag([this, roh](std::vector<char>& puffer) {
            auto s = kopieren(*roh, puffer);
            std::lock_guard l(m_);
            --unterwegs_;
            if (s)
                kopiert_.push_back(roh);
            else
                scheitern(s.fehler());
            cv_.notify_all();
        });
        return true;
    }

    // Flushes, proves and names the copies as they come in, until all are in
    // place; then the touched folders are flushed. At most a round's worth of
    // copies (by count and bytes) is being proven at a time, and the cancel
    // flag is looked at every few milliseconds throughout.
    Status einsetzen() {
        for (;;) {
            std::vector<Auftrag*> pruefen_jetzt;
            {
                std::unique_lock l(m_);
                // The cancel flag is set without a signal: look at it now and then.
                cv_.wait_for(l, std::chrono::milliseconds(5), [&] {
                    return fehler_ || (!kopiert_.empty() && runde_frei()) || naechster_bewiesen() ||
                           (zugeordnet_ && unterwegs_ == 0 && pruefend_ == 0 && kopiert_.empty());
                });
                if (!fehler_ && abgebrochen()) scheitern("abgebrochen");
                if (fehler_) return fehlschlag(*fehler_);
                while (!kopiert_.empty() && runde_frei()) {
                    Auftrag* a = kopiert_.front();
                    kopiert_.pop_front();
                    ++pruefend_;
                    pruef_bytes_ += a->groesse;
                    pruefen_jetzt.push_back(a);
                }
                if (pruefen_jetzt.empty() && !naechster_bewiesen()) {
                    if (zugeordnet_ && unterwegs_ == 0 && pruefend_ == 0 && kopiert_.empty()) break;
                    continue;
                }
            }
            for (Auftrag* a : pruefen_jetzt)
                sicherer_.auftrag([this, a](std::vector<char>& puffer) {
                    auto s = pruefen(*a, puffer);
                    std::lock_guard l(m_);
                    --pruefend_;
                    pruef_bytes_ -= a->groesse;
                    if (s)
                        a->bewiesen = true;
                    else
                        scheitern(s.fehler());
                    cv_.notify_all();
                });
            // Names are taken in plan order: a file is in place only when all
            // before it are, as if they had been copied one after the other.
            for (;;) {
                Auftrag* a = nullptr;
                {
                    std::lock_guard l(m_);
                    if (fehler_) break;
                    if (naechster_bewiesen()) a = auftraege_[naechster_].get();
                }
                if (!a) break;
                if (abgebrochen()) break;  // the next wait ends the run
                if (auto s = umbenennen(*a); !s) {
                    std::lock_guard l(m_);
                    scheitern(s.fehler());
                    return s;
                }
                {
                    std::lock_guard l(m_);
                    ++naechster_;
                    vorlauf_bytes_ -= a->groesse;
                    cv_.notify_all();
                }
                ++bericht.kopiert;
                bericht.bytes += a->kopie.bytes;
                erledigt(a->groesse);
            }
        }
        if (auto s = ordner_synchronisieren(); !s) return s;
        return gemeinsam::erfolg();
    }

    // Stops every copy still running; the first failure stays the reason.
    void anhalten(std::string const& grund) {
        std::lock_guard l(m_);
        scheitern(grund);
    }
    // After the walk has ended: waits for the copies and removes every
    // temporary file left, on many threads, since each removal waits for the
    // writeback already started.
    void aufhoeren() {
        std::vector<Auftrag*> reste;
        {
            std::unique_lock l(m_);
            cv_.wait(l, [&] { return unterwegs_ == 0 && pruefend_ == 0; });
            for (auto& a : auftraege_)
                if (a->temp_da) reste.push_back(a.get());
        }
        (void)auf_allen(reste, [this](Auftrag* a, std::vector<char>&) -> Status {
            std::error_code ec;
            fs::remove(a->temp, ec);
            std::lock_guard l(m_);
            a->temp_da = false;
            return gemeinsam::erfolg();
        });
    }
    std::optional<std::string> fehler() {
        std::lock_guard l(m_);
        return fehler_;
    }

    // The final check: every source still the file that was copied or found
    // equal, every target still the file that was proven. Copies of this run
    // that fail it are removed, so a resume finds no stale content under a real name.
    struct Geprueft {
        Teile ziel;
        Kennungen kennungen;
        Auftrag const* eigener = nullptr;  // the copy this run made
    };
    // Nothing when a cancel stops it (the caller looks at the flag).
    std::optional<std::size_t> schlusspruefung(fs::path const& alt, fs::path const& neu,
                                               std::vector<PlanEintrag> const& plan,
                                               std::vector<std::optional<Geprueft>> const& dateien) {
        std::optional<std::size_t> erster;
        std::set<fs::path> geleert;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (abgebrochen()) break;
            auto const& g = dateien[i];
            if (!g) continue;
            auto q = sys::kennung(angehaengt(alt, plan[i].teile));
            fs::path ziel = angehaengt(neu, g->ziel);
            auto z = sys::kennung(ziel);
            if (q && z && *q == g->kennungen.quelle && *z == g->kennungen.ziel) continue;
            if (!erster) erster = i;
            if (g->eigener && z && *z == g->kennungen.ziel) {
                std::error_code ec;
                if (fs::remove(ziel, ec)) geleert.insert(ziel.parent_path());
            }
        }
        for (auto const& o : geleert) (void)sys::ordner_synchronisieren(o);
        return erster;
    }

    Auftrag const* auftrag_fuer(std::size_t index) const { return nach_index_.at(index); }

    Bericht bericht;
    std::atomic<bool> klonen{true}, kernkopie{true};

private:
    // With m_ held: room for one more copy in the proof, which always takes one.
    bool runde_frei() const {
        return pruefend_ == 0 || (pruefend_ < runde_dateien && pruef_bytes_ < runde_bytes);
    }
    // With m_ held: the next copy in plan order is proven and waits for its name.
    bool naechster_bewiesen() const {
        return naechster_ < auftraege_.size() && auftraege_[naechster_]->bewiesen;
    }

    // Called with m_ held; the first failure wins.
    void scheitern(std::string text) {
        if (!fehler_) fehler_ = std::move(text);
        halt_.store(true, std::memory_order_relaxed);
        cv_.notify_all();
    }

    // Into an exclusive temporary file beside the target, hashed on the way;
    // the source must be the same file before and after.
    Status kopieren(Auftrag& a, std::vector<char>& puffer) {
        if (halt_.load(std::memory_order_relaxed) || abgebrochen()) return fehlschlag("abgebrochen");
        if (!a.ziel.has_parent_path()) return fehlschlag("kein Elternordner");
        auto q = sys::Datei::lesen(a.quelle, false);
        if (!q) return fehlschlag(text(a.quelle) + ": " + q.fehler());
        auto vorher = q->kennung();
        if (!vorher) return fehlschlag(text(a.quelle) + ": " + vorher.fehler());
        auto t = sys::Datei::exklusiv_anlegen(a.temp);
        if (!t) return fehlschlag(t.fehler());
        {
            std::lock_guard l(m_);
            a.temp_da = true;
        }
        auto weg = [&](Status s) {
            t->schliessen();
            std::error_code ec;
            fs::remove(a.temp, ec);
            std::lock_guard l(m_);
            a.temp_da = false;
            return s;
        };
        auto k = t->kopieren_von(*q, puffer, halt_, klonen, kernkopie);
        if (!k) return weg(fehlschlag(k.fehler()));
        if (k->abgebrochen || abgebrochen()) return weg(fehlschlag("abgebrochen"));
        // Time and permission bits before the flush, so the flush makes them durable too.
        (void)t->zeit_und_rechte_von(*q);
        auto nachher = q->kennung();
        if (!nachher) return weg(fehlschlag(text(a.quelle) + ": " + nachher.fehler()));
        if (!(*nachher == *vorher) || k->bytes != vorher->groesse)
            return weg(fehlschlag("Prüfung fehlgeschlagen: " + text(a.ziel) + " weicht vom Original ab"));
        auto tk = t->kennung();
        if (!tk) return weg(fehlschlag(tk.fehler()));
        if (auto s = t->schliessen(); !s) return weg(s);
        a.quelle_kennung = *vorher;
        a.temp_kennung = *tk;
        a.kopie = *k;
        return gemeinsam::erfolg();
    }

    // Runs `je` for every element on the flushing threads and waits for all.
    template <class T, class Je>
    Status auf_allen(std::vector<T> const& elemente, Je je) {
        std::mutex m;
        std::condition_variable cv;
        std::size_t offen = elemente.size();
        std::optional<std::string> fehler;
        for (auto const& e : elemente) {
            sicherer_.auftrag([&, e](std::vector<char>& puffer) {
                auto s = je(e, puffer);
                std::lock_guard l(m);
                if (!s && !fehler) fehler = s.fehler();
                if (--offen == 0) cv.notify_all();
            });
        }
        std::unique_lock l(m);
        cv.wait(l, [&] { return offen == 0; });
        if (fehler) return fehlschlag(*fehler);
        return gemeinsam::erfolg();
    }

    // The new names and the renames reach the disk before the move counts as done.
    Status ordner_synchronisieren() {
        std::vector<fs::path> ordner;
        {
            std::lock_guard l(m_);
            ordner.assign(geaendert_.begin(), geaendert_.end());
        }
        return auf_allen(ordner, [this](fs::path const& o, std::vector<char>&) -> Status {
            if (abgebrochen()) return fehlschlag("abgebrochen");
            return sys::ordner_synchronisieren(o);
        });
    }

    Status pruefen(Auftrag& a, std::vector<char>& puffer) {
        if (halt_.load(std::memory_order_relaxed) || abgebrochen()) return fehlschlag("abgebrochen");
        auto t = sys::Datei::lesen(a.temp, false);
        if (!t) return fehlschlag(t.fehler());
        auto k = t->kennung();
        if (!k) return fehlschlag(k.fehler());
        if (k->geraet != a.temp_kennung.geraet || k->inode != a.temp_kennung.inode)
            return fehlschlag("Prüfung fehlgeschlagen: " + text(a.temp) + " ist nicht mehr die Kopie");
        if (auto s = t->synchronisieren(); !s) return s;
        // A clone shares the source's blocks; the identity of the source stands for it.
        if (!a.kopie.summe) return gemeinsam::erfolg();
        if (halt_.load(std::memory_order_relaxed)) return fehlschlag("abgebrochen");
        auto g = t->vom_geraet_lesen(puffer, halt_);
        if (!g) return fehlschlag("Prüfung fehlgeschlagen: " + g.fehler());
        if (g->abgebrochen) return fehlschlag("abgebrochen");
        if (g->bytes != a.kopie.bytes || g->summe != *a.kopie.summe)
            return fehlschlag("Prüfung fehlgeschlagen: " + text(a.ziel) + " weicht vom Original ab");
        return gemeinsam::erfolg();
    }

    Status umbenennen(Auftrag& a) {
        std::error_code ec;
        if (fs::symlink_status(a.ziel, ec).type() != fs::file_type::not_found)
            return fehlschlag("belegt: " + text(a.ziel));
        auto umbenannt = sys::umbenennen_ohne_ersetzen(a.temp, a.ziel);
        if (!umbenannt) return fehlschlag(umbenannt.fehler());
        if (!*umbenannt) return fehlschlag("belegt: " + text(a.ziel));
        {
            std::lock_guard l(m_);
            a.temp_da = false;
            a.eingesetzt = true;
        }
        {
            std::lock_guard l(m_);
            geaendert_.insert(a.ziel.parent_path());
        }
        // The rename moved the change time; this is the file as proven.
        auto k = sys::kennung(a.ziel);
        if (!k) return fehlschlag(k.fehler());
        if (k->inode != a.temp_kennung.inode) return fehlschlag("belegt: " + text(a.ziel));
        a.ziel_kennung = *k;
        return gemeinsam::erfolg();
    }

    schale::App& app_;
    std::atomic<bool> const& abbrechen_;
    std::mutex stand_m_;
    Umzugsstand stand_;
    std::uint64_t letzte_meldung_ = 0;
    std::set<fs::path> geaendert_, vorgemerkt_;

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Auftrag>> auftraege_;
    std::map<std::size_t, Auftrag*> nach_index_;
    bool zugeordnet_ = false;
    std::size_t naechster_ = 0;     // in auftraege_: the next to take its name
    std::deque<Auftrag*> kopiert_;  // copied, waiting for the proof
    std::size_t unterwegs_ = 0;     // being copied
    std::size_t pruefend_ = 0;      // being flushed and read back
    std::uint64_t pruef_bytes_ = 0, vorlauf_bytes_ = 0;
    std::optional<std::string> fehler_;
    std::atomic<bool> halt_{false};
    // Last, so their threads are gone before anything they use.
    Mannschaft kopierer_{kopierfaeden}, sicherer_{sicherungsfaeden};
};

struct Abbild {
    fs::path pfad;
    Teile teile;  // relative to the new folder
};

}  // namespace

void umzugsreste_entfernen(fs::path const& ziel) {
    sys::verwaiste_tmp_entfernen_unter(ziel, max_tiefe + 1);
}

namespace {
std::optional<fs::path> ziel_vermerk(std::optional<fs::path> const& konfig_ordner) {
    if (!konfig_ordner) return std::nullopt;
    return *konfig_ordner / umzugsziel_datei;
}
}  // namespace

void umzugsziel_merken(std::optional<fs::path> const& konfig_ordner, fs::path const& ziel) {
    auto vermerk = ziel_vermerk(konfig_ordner);
    if (!vermerk) return;
    // A target left by a move that never ended is chosen away from now.
    if (auto frueher = gemeinsam::datei_lesen(*vermerk, false); frueher && fs::path(*frueher) != ziel)
        umzugsreste_entfernen(*frueher);
    (void)gemeinsam::atomar_schreiben_bytes(*vermerk, ziel.native());
}

void umzugsziel_vergessen(std::optional<fs::path> const& konfig_ordner) {
    auto vermerk = ziel_vermerk(konfig_ordner);
    if (!vermerk) return;
    std::error_code ec;
    fs::remove(*vermerk, ec);
}

void verwaistes_umzugsziel_aufraeumen(std::optional<fs::path> const& konfig_ordner) {
    auto vermerk = ziel_vermerk(konfig_ordner);
    if (!vermerk) return;
    auto ziel = gemeinsam::datei_lesen(*vermerk, false);
    if (!ziel) return;
    std::error_code ec;
    // A target that is not there now (an unplugged disk) is swept another time.
    if (!fs::is_directory(*ziel, ec)) return;
    umzugsreste_entfernen(*ziel);
    fs::remove(*vermerk, ec);
}

nlohmann::ordered_json bericht_json(Bericht const& bericht) {
    auto umbenannt = nlohmann::ordered_json::array();
    for (auto const& u : bericht.umbenannt) umbenannt.push_back({{"von", u.von}, {"nach", u.nach}});
    return {{"kopiert", bericht.kopiert}, {"gleich", bericht.gleich},           {"bytes", bericht.bytes},
            {"ordner", bericht.ordner},   {"ausgelassen", bericht.ausgelassen}, {"umbenannt", umbenannt}};
}

Ergebnis<Bericht> umzug_ausfuehren(schale::App& app, std::optional<fs::path> const& alt,
                                   fs::path const& neu) {
    if (!alt) return Bericht{};
    Lauf lauf(app, wahl_von(app).abbrechen());
    umzugsreste_entfernen(neu);

    std::vector<PlanEintrag> plan;
    std::error_code ec;
    if (fs::is_directory(*alt, ec)) {
        if (auto s = plan_erfassen(*alt, {}, 0, plan, lauf.bericht.ausgelassen); !s)
            return fehlschlag(s.fehler());
    }
    Umzugsstand stand;
    for (auto const& e : plan) {
        if (e.ist_ordner) continue;
        ++stand.gesamt;
        stand.gesamt_bytes += e.groesse;
    }
    lauf.beginnen(stand);

    std::map<Teile, Abbild> karte;
    karte[{}] = {neu, {}};
    // Where each file of the plan ended up and what it was, for the final check.
    std::vector<std::optional<Lauf::Geprueft>> dateien(plan.size());
    std::vector<bool> kopiert(plan.size());

    auto zuordnen = [&]() -> Status {
        for (std::size_t i = 0; i < plan.size(); ++i) {
            auto const& e = plan[i];
            if (lauf.abgebrochen() || lauf.angehalten()) return fehlschlag("abgebrochen");
            Teile eltern_teile(e.teile.begin(), e.teile.end() - 1);
            std::string const& name = e.teile.back();
            auto eltern = karte.find(eltern_teile);
            if (eltern == karte.end()) return fehlschlag("Plan nicht in Ordnung");
            fs::path const eltern_pfad = eltern->second.pfad;
            Teile neue_teile = eltern->second.teile;
            fs::path ziel = eltern_pfad / name;
            fs::path quelle = angehaengt(*alt, e.teile);
            std::string endname = name;

            auto art = fs::symlink_status(ziel, ec).type();
            bool fehlt = art == fs::file_type::not_found;
            if (ec && !fehlt) return fehlschlag(text(ziel) + ": " + os_text(ec));
            // A name a copy of this run is still on its way to is taken.
            if (fehlt && lauf.vorgemerkt(ziel)) {
                fehlt = false;
                art = fs::file_type::regular;
            }
            bool vorgemerkt = lauf.vorgemerkt(ziel);

            if (e.ist_ordner) {
                if (fehlt) {
                    fs::create_directories(ziel, ec);
                    if (ec) return fehlschlag(text(ziel) + ": " + os_text(ec));
                    lauf.ordner_angelegt(ziel);
                    ++lauf.bericht.ordner;
                } else if (art != fs::file_type::directory || vorgemerkt) {
                    auto frei = lauf.frei(eltern_pfad, name);
                    if (!frei) return fehlschlag("kein freier Name");
                    endname = *frei;
                    ziel = eltern_pfad / endname;
                    fs::create_directory(ziel, ec);
                    if (ec) return fehlschlag(text(ziel) + ": " + os_text(ec));
                    lauf.ordner_angelegt(ziel);
                    ++lauf.bericht.ordner;
                }
                neue_teile.push_back(endname);
                karte[e.teile] = {ziel, std::move(neue_teile)};
                continue;
            }

            bool kopieren = fehlt;
            bool frei_suchen = !fehlt && (art != fs::file_type::regular || vorgemerkt);
            if (art == fs::file_type::regular && !vorgemerkt) {
                auto gleich = dateien_gleich(quelle, ziel, lauf.abbrechen());
                if (!gleich) return fehlschlag(gleich.fehler());
                if (*gleich) {
                    ++lauf.bericht.gleich;
                    dateien[i] = Lauf::Geprueft{{}, **gleich, nullptr};
                } else {
                    frei_suchen = true;
                }
            }
            if (frei_suchen) {
                auto frei = lauf.frei(eltern_pfad, name);
                if (!frei) return fehlschlag("kein freier Name");
                endname = *frei;
                ziel = eltern_pfad / endname;
                kopieren = true;
            }
            neue_teile.push_back(endname);
            if (neue_teile != e.teile)
                lauf.bericht.umbenannt.push_back({verbunden(e.teile), verbunden(neue_teile)});
            if (kopieren) {
                kopiert[i] = true;
                dateien[i] = Lauf::Geprueft{std::move(neue_teile), {}, nullptr};
                if (!lauf.kopie_starten(i, std::move(quelle), std::move(ziel), e.groesse))
                    return fehlschlag("abgebrochen");
            } else {
                dateien[i]->ziel = std::move(neue_teile);
                lauf.erledigt(e.groesse);
            }
        }
        return gemeinsam::erfolg();
    };

    // The walk decides the names and starts the copies; meanwhile this thread
    // flushes, proves and names what is copied.
    std::thread zuordner([&] { lauf.zugeordnet(zuordnen()); });
    if (auto s = lauf.einsetzen(); !s) {
        lauf.anhalten(s.fehler());
        zuordner.join();
        lauf.aufhoeren();
        return fehlschlag(*lauf.fehler());
    }
    zuordner.join();

    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!kopiert[i]) continue;
        auto const* a = lauf.auftrag_fuer(i);
        dateien[i]->kennungen = {a->quelle_kennung, a->ziel_kennung};
        dateien[i]->eigener = a;
    }
    if (lauf.abgebrochen()) return fehlschlag("abgebrochen");
    auto falsch = lauf.schlusspruefung(*alt, neu, plan, dateien);
    if (lauf.abgebrochen()) return fehlschlag("abgebrochen");
    if (falsch)
        return fehlschlag("Schlussprüfung: " + verbunden(dateien[*falsch]->ziel) + " weicht ab oder fehlt");
    return std::move(lauf.bericht);
}

}  // namespace ordnerwahl
