#pragma once
// Inside the folder move, shared by its phases (one file each): the plan walk
// (umzug_plan.cpp), the run that schedules copies, proofs and names
// (umzug_lauf.cpp), copying and proving (umzug_kopie.cpp), the ordered renames
// and clean-up (umzug_namen.cpp) and the final check (umzug_pruefung.cpp).
// umzug.cpp ties them together. Not for use outside the move.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "gemeinsam/datei.h"
#include "gemeinsam/pool.h"
#include "gemeinsam/text.h"
#include "ordnerwahl/umzug_bericht.h"
#include "ordnerwahl/umzug_haken.h"
#include "schale/schale.h"
#include "system/datei.h"
#include "system/kopie.h"
#include "system/pfade.h"

namespace ordnerwahl::umzug_intern {

namespace fs = std::filesystem;
using gemeinsam::Ergebnis;
using gemeinsam::Status;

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

// Copies run on few threads: neighbours in the plan share a folder, whose lock
// every creation takes, so more copiers mostly spin on that lock and slow the
// flushes beside them. Flushes mostly wait for the device's cache flush,
// which the block layer merges for all waiting at once: the more fsyncs wait
// together, the fewer flushes in a row.
constexpr unsigned kopierfaeden = 3;
constexpr unsigned sicherungsfaeden = 32;
// A round: the copies being flushed and read back at once. A cancel waits at
// most for the flushes of one round.
constexpr std::size_t runde_dateien = 64;
constexpr std::uint64_t runde_bytes = 64u << 20;
// How far the copies may run ahead of the renames: by count, enough small
// files that one slow flush at the head of the names does not stall the
// copies; by bytes, little enough that a cancel has little to throw away.
constexpr std::size_t vorlauf_dateien = 8 * runde_dateien;
constexpr std::uint64_t vorlauf_bytes = 4 * runde_bytes;

inline std::string text(fs::path const& p) {
    return gemeinsam::pfad_text(p);
}

// A failure at `p`: "<path>: <what failed>", with its code and number.
inline gemeinsam::Fehlschlag fehlschlag_bei(fs::path const& p, gemeinsam::Fehlschlag f) {
    return gemeinsam::vorangestellt(text(p) + ": ", std::move(f));
}
inline gemeinsam::Fehlschlag fehlschlag_bei(fs::path const& p, std::error_code const& ec) {
    return fehlschlag_bei(p, gemeinsam::os_fehlschlag(ec));
}

inline fs::path angehaengt(fs::path basis, Teile const& teile) {
    for (auto const& t : teile) basis /= t;
    return basis;
}

// The page's form of a relative path.
std::string verbunden(Teile const& teile);

// Both files as they were when compared, for the final check.
struct Kennungen {
    sys::Kennung quelle, ziel;
};

// One file to copy and everything known about it on the way.
struct Auftrag {
    std::size_t index = 0;  // in the plan
    fs::path quelle, ziel, temp;
    std::uint64_t groesse = 0;  // the plan's
    // The copy:
    sys::Kennung quelle_kennung, temp_kennung;
    sys::Kopie kopie;
    bool temp_da = false;
    bool bewiesen = false;  // flushed and read back
    // In place (set by the renames' own thread):
    bool eingesetzt = false;
    sys::Kennung ziel_kennung;
};

// Where a file of the plan ended up and what both sides were, for the final check.
struct Geprueft {
    Teile ziel;
    Kennungen kennungen;
    Auftrag const* eigener = nullptr;  // the copy this run made
};

// The files and folders below `ordner`, parents before children, names in
// byte order; links and other special files are counted in `ausgelassen`.
Status plan_erfassen(fs::path const& ordner, Teile const& teile, unsigned tiefe,
                     std::vector<PlanEintrag>& plan, std::uint64_t& ausgelassen);

// Byte for byte; equal gives the identities both had before they were read.
// A cancel ends it with the code `abgebrochen`.
Ergebnis<std::optional<Kennungen>> dateien_gleich(fs::path const& a, fs::path const& b,
                                                  std::atomic<bool> const& abbrechen);

class Lauf;

// The walk over the plan: makes the folders, decides every file's name and
// either finds it equal in the target or starts its copy. Fills `dateien`
// and marks in `kopiert` what this run copies.
Status plan_zuordnen(Lauf& lauf, fs::path const& alt, fs::path const& neu,
                     std::vector<PlanEintrag> const& plan, std::vector<std::optional<Geprueft>>& dateien,
                     std::vector<bool>& kopiert);

// One move's shared state: progress, names on their way, the copies and
// their proofs, and the first failure.
class Lauf {
public:
    Lauf(schale::App& app, std::atomic<bool> const& abbrechen, Umzugshaken const& haken)
        : app_(app), abbrechen_(abbrechen), haken_(haken) {}

    bool abgebrochen() const { return abbrechen_.load(std::memory_order_relaxed); }
    std::atomic<bool> const& abbrechen() const { return abbrechen_; }
    bool angehalten() const { return halt_.load(std::memory_order_relaxed); }

    // Progress (umzug_lauf.cpp). The plan's totals; the first event.
    void beginnen(Umzugsstand const& stand);
    // One more file handled, copied or found equal.
    void erledigt(std::uint64_t groesse);

    // Names given to copies still on their way count as taken.
    bool vorgemerkt(fs::path const& p) const { return vorgemerkt_.count(p) > 0; }
    std::optional<std::string> frei(fs::path const& ordner, std::string const& name) const;

    void ordner_angelegt(fs::path const& ordner);
    // The walk over the plan has ended; its failure stops everything.
    void zugeordnet(Status const& s);

    // Queues a copy; it starts at once on a free thread. Copies run at most
    // a bounded stretch ahead of the renames, so a cancel has little to
    // throw away; false when the run stops meanwhile.
    bool kopie_starten(std::size_t index, fs::path quelle, fs::path ziel, std::uint64_t groesse);

    // Flushes, proves and names the copies as they come in, until all are in
    // place; then the touched folders are flushed.
    Status einsetzen();

    // Stops every copy still running; the first failure stays the reason.
    void anhalten(gemeinsam::Fehlschlag const& grund);
    // After the walk has ended: waits for the copies and removes every
    // temporary file left (umzug_namen.cpp).
    void aufhoeren();
    std::optional<gemeinsam::Fehlschlag> fehler();

    // The final check (umzug_pruefung.cpp): the index of the first file that
    // fails it; nothing when none does or a cancel stops it (the caller looks
    // at the flag).
    std::optional<std::size_t> schlusspruefung(fs::path const& alt, fs::path const& neu,
                                               std::vector<PlanEintrag> const& plan,
                                               std::vector<std::optional<Geprueft>> const& dateien);

    Auftrag const* auftrag_fuer(std::size_t index) const { return nach_index_.at(index); }

    Bericht bericht;
    std::atomic<bool> klonen{true}, kernkopie{true};

private:
    void fortschritt_melden();
    // With m_ held: room for one more copy in the proof, which always takes one.
    bool runde_frei() const {
        return pruefend_ == 0 || (pruefend_ < runde_dateien && pruef_bytes_ < runde_bytes);
    }
    // With m_ held: the next copy in plan order is proven and waits for its name.
    bool naechster_bewiesen() const {
        return naechster_ < auftraege_.size() && auftraege_[naechster_]->bewiesen;
    }
    // With m_ held: room for `dateien` more copies and `bytes` more ahead of
    // the renames; a single copy always goes when none is ahead.
    bool vorlauf_frei(std::size_t dateien, std::uint64_t bytes) const {
        std::size_t voraus = auftraege_.size() - naechster_;
        return fehler_ || voraus == 0 ||
               (voraus + dateien <= vorlauf_dateien && vorlauf_bytes_ + bytes < vorlauf_bytes);
    }
    // With m_ held: every copy of a finished walk is in place.
    bool alle_eingesetzt() const { return zugeordnet_ && naechster_ == auftraege_.size(); }
    // With m_ held: takes from the copied ones as many as the proof has room
    // for; the caller hands them out with `beweisen` once the lock is released.
    std::vector<Auftrag*> zur_pruefung();
    void beweisen(std::vector<Auftrag*> const& auftraege);
    // Called with m_ held; the first failure wins.
    void scheitern(gemeinsam::Fehlschlag f);

    // umzug_kopie.cpp
    Status kopieren(Auftrag& a);
    Status pruefen(Auftrag& a);
    // umzug_namen.cpp
    Status umbenennen(Auftrag& a);
    Status ordner_synchronisieren();
    template <class T, class Je>
    Status auf_allen(std::vector<T> const& elemente, Je je);

    schale::App& app_;
    std::atomic<bool> const& abbrechen_;
    Umzugshaken const& haken_;
    std::mutex stand_m_;
    Umzugsstand stand_;
    std::uint64_t letzte_meldung_ = 0;
    std::set<fs::path> geaendert_, vorgemerkt_;

    std::mutex m_;
    // One for each waiter, so a finished copy or proof wakes only the one it
    // concerns: the renames wait for the next file in plan order, the walk
    // for room ahead of the renames, a stopping run for its threads.
    std::condition_variable namen_cv_, vorlauf_cv_, ruhe_cv_;
    bool namen_wartet_ = false, vorlauf_wartet_ = false;
    std::vector<std::unique_ptr<Auftrag>> auftraege_;
    std::map<std::size_t, Auftrag*> nach_index_;
    bool zugeordnet_ = false;
    std::size_t naechster_ = 0;     // in auftraege_: the next to take its name
    std::deque<Auftrag*> kopiert_;  // copied, waiting for room in the proof
    std::uint64_t kopiert_bytes_ = 0;
    std::size_t unterwegs_ = 0;     // being copied
    std::size_t pruefend_ = 0;      // being flushed and read back
    std::uint64_t pruef_bytes_ = 0, vorlauf_bytes_ = 0;
    std::optional<gemeinsam::Fehlschlag> fehler_;
    std::atomic<bool> halt_{false};
    // Last, so their threads are gone before anything they use. The copiers
    // hand proofs to the flushing threads, so they go first: a copier still
    // returning from that hand-out never finds the flushing pool gone.
    gemeinsam::Pool sicherer_{sicherungsfaeden, "lorvo-sicherung"}, kopierer_{kopierfaeden, "lorvo-kopie"};
};

// Runs `je` for every element on the flushing threads and waits for all.
template <class T, class Je>
Status Lauf::auf_allen(std::vector<T> const& elemente, Je je) {
    std::mutex m;
    std::condition_variable cv;
    std::size_t offen = elemente.size();
    std::optional<gemeinsam::Fehlschlag> fehler;
    for (auto const& e : elemente) {
        sicherer_.starten([&, e] {
            auto s = je(e);
            std::lock_guard l(m);
            if (!s && !fehler) fehler = s.fehlschlag();
            if (--offen == 0) cv.notify_all();
        });
    }
    std::unique_lock l(m);
    cv.wait(l, [&] { return offen == 0; });
    if (fehler) return *fehler;
    return gemeinsam::erfolg();
}

}  // namespace ordnerwahl::umzug_intern
