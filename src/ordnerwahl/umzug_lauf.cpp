// The run of the move: progress events, and the schedule that lets the plan
// walk, the copies, their proofs and the renames overlap while names are still
// taken in plan order. Every wait also looks at the cancel flag.
#include "ordnerwahl/umzug_lauf.h"

#include "ablage/inhalt.h"
#include "gemeinsam/datei.h"
#include "gemeinsam/zeit.h"

namespace ordnerwahl::umzug_intern {

using gemeinsam::fehlschlag;

void Lauf::beginnen(Umzugsstand const& stand) {
    std::lock_guard l(stand_m_);
    stand_ = stand;
    fortschritt_melden();
}

void Lauf::erledigt(std::uint64_t groesse) {
    std::lock_guard l(stand_m_);
    ++stand_.dateien;
    stand_.bytes += groesse;
    fortschritt_melden();
}

// At most one event every 150 ms, and always the last.
void Lauf::fortschritt_melden() {
    auto const& stand = stand_;
    std::uint64_t jetzt = gemeinsam::jetzt_ms();
    if (jetzt - letzte_meldung_ <= 149 && stand.dateien != stand.gesamt) return;
    letzte_meldung_ = jetzt;
    app_.senden(umzug_ereignis, {{"dateien", stand.dateien},
                                 {"gesamt", stand.gesamt},
                                 {"bytes", stand.bytes},
                                 {"gesamt_bytes", stand.gesamt_bytes}});
}

std::optional<std::string> Lauf::frei(fs::path const& ordner, std::string const& name) const {
    return ablage::freier_name(ordner, name, [&](std::string const& n) { return vorgemerkt(ordner / n); });
}

void Lauf::ordner_angelegt(fs::path const& ordner) {
    std::lock_guard l(m_);
    geaendert_.insert(ordner.parent_path());
}

void Lauf::zugeordnet(Status const& s) {
    std::vector<Auftrag*> jetzt;
    {
        std::lock_guard l(m_);
        if (!s) scheitern(s.fehlschlag());
        zugeordnet_ = true;
        if (namen_wartet_) namen_cv_.notify_one();
        jetzt = zur_pruefung();  // no copy comes after these: none waits any more
    }
    beweisen(jetzt);
}

bool Lauf::kopie_starten(std::size_t index, fs::path quelle, fs::path ziel, std::uint64_t groesse) {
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
        if (!vorlauf_frei(1, 0)) {
            // Once held up, the walk waits for a round's worth of room, so it
            // is not woken for every single rename. No copy comes meanwhile,
            // so the ones held back go to their proof now.
            vorlauf_wartet_ = true;
            if (auto jetzt = zur_pruefung(); !jetzt.empty()) {
                l.unlock();
                beweisen(jetzt);
                l.lock();
            }
            vorlauf_cv_.wait(l, [&] { return vorlauf_frei(runde_dateien, runde_bytes); });
            vorlauf_wartet_ = false;
        }
        if (fehler_) return false;
        nach_index_[index] = roh;
        auftraege_.push_back(std::move(a));
        vorlauf_bytes_ += groesse;
        ++unterwegs_;
    }
    kopierer_.starten([this, roh] {
        auto s = kopieren(*roh);
        std::vector<Auftrag*> jetzt;
        {
            std::lock_guard l(m_);
            --unterwegs_;
            if (s) {
                kopiert_.push_back(roh);
                kopiert_bytes_ += roh->groesse;
                jetzt = zur_pruefung();
            } else {
                scheitern(s.fehlschlag());
            }
            if (fehler_ && unterwegs_ == 0 && pruefend_ == 0) ruhe_cv_.notify_all();
        }
        beweisen(jetzt);
    });
    return true;
}

// Whoever frees room in the proof (a finished copy or proof) hands out the
// next ones itself, so no thread has to wake up just to pass them on. At most
// a round's worth (by count and bytes) is flushed at a time, which bounds how
// long a cancel waits for the flushes.
std::vector<Auftrag*> Lauf::zur_pruefung() {
    std::vector<Auftrag*> jetzt;
    // While more copies come, the latest ones wait a little: a file is flushed
    // once the files made after it are made too, so its flush does not write
    // again the inode block their creation keeps dirtying.
    bool alle = zugeordnet_ || vorlauf_wartet_ || unterwegs_ == 0;
    while (!fehler_ && !kopiert_.empty() && runde_frei() &&
           (alle || kopiert_.size() > runde_dateien || kopiert_bytes_ > runde_bytes)) {
        Auftrag* a = kopiert_.front();
        kopiert_.pop_front();
        kopiert_bytes_ -= a->groesse;
        ++pruefend_;
        pruef_bytes_ += a->groesse;
        jetzt.push_back(a);
    }
    return jetzt;
}

void Lauf::beweisen(std::vector<Auftrag*> const& auftraege) {
    for (Auftrag* a : auftraege)
        sicherer_.starten([this, a] {
            auto s = pruefen(*a);
            std::vector<Auftrag*> jetzt;
            {
                std::lock_guard l(m_);
                --pruefend_;
                pruef_bytes_ -= a->groesse;
                if (s) {
                    a->bewiesen = true;
                    // Only the next file in plan order lets the renames go on.
                    if (namen_wartet_ && naechster_bewiesen()) namen_cv_.notify_one();
                } else {
                    scheitern(s.fehlschlag());
                }
                jetzt = zur_pruefung();
                if (fehler_ && unterwegs_ == 0 && pruefend_ == 0) ruhe_cv_.notify_all();
            }
            beweisen(jetzt);
        });
}

// Names are taken in plan order: a file is in place only when all before it
// are, as if they had been copied one after the other. Each sweep takes every
// proven file at the head at once.
Status Lauf::einsetzen() {
    std::vector<Auftrag*> reihe;
    for (;;) {
        reihe.clear();
        {
            std::unique_lock l(m_);
            auto weiter = [&] { return fehler_ || naechster_bewiesen() || alle_eingesetzt(); };
            namen_wartet_ = true;
            // The cancel flag is set without a signal: look at it now and then.
            while (!weiter() && !abgebrochen()) namen_cv_.wait_for(l, std::chrono::milliseconds(10));
            namen_wartet_ = false;
            if (!fehler_ && abgebrochen()) scheitern(gemeinsam::abbruch());
            if (fehler_) return *fehler_;
            if (!naechster_bewiesen()) break;  // all in place
            for (std::size_t i = naechster_; i < auftraege_.size() && auftraege_[i]->bewiesen; ++i)
                reihe.push_back(auftraege_[i].get());
        }
        std::size_t fertig = 0;
        std::optional<gemeinsam::Fehlschlag> fehler;
        for (Auftrag* a : reihe) {
            if (abgebrochen()) break;  // the next wait ends the run
            if (auto s = umbenennen(*a); !s) {
                fehler = s.fehlschlag();
                break;
            }
            ++fertig;
        }
        {
            std::lock_guard l(m_);
            std::uint64_t frei = 0;
            for (Auftrag* a : reihe) {
                if (!a->eingesetzt) break;
                a->temp_da = false;
                geaendert_.insert(a->ziel.parent_path());
            }
            for (std::size_t i = 0; i < fertig; ++i) frei += reihe[i]->groesse;
            naechster_ += fertig;
            vorlauf_bytes_ -= frei;
            if (fehler) scheitern(*fehler);
            if (vorlauf_wartet_ && vorlauf_frei(runde_dateien, runde_bytes)) vorlauf_cv_.notify_one();
        }
        for (std::size_t i = 0; i < fertig; ++i) {
            ++bericht.kopiert;
            bericht.bytes += reihe[i]->kopie.bytes;
            erledigt(reihe[i]->groesse);
        }
        if (fehler) return *fehler;
    }
    if (auto s = ordner_synchronisieren(); !s) return s;
    return gemeinsam::erfolg();
}

void Lauf::anhalten(gemeinsam::Fehlschlag const& grund) {
    std::lock_guard l(m_);
    scheitern(grund);
}

std::optional<gemeinsam::Fehlschlag> Lauf::fehler() {
    std::lock_guard l(m_);
    return fehler_;
}

void Lauf::scheitern(gemeinsam::Fehlschlag f) {
    if (!fehler_) fehler_ = std::move(f);
    halt_.store(true, std::memory_order_relaxed);
    namen_cv_.notify_all();
    vorlauf_cv_.notify_all();
    ruhe_cv_.notify_all();
}

}  // namespace ordnerwahl::umzug_intern
