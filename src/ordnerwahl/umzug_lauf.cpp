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
    std::lock_guard l(m_);
    if (!s) scheitern(s.fehler());
    zugeordnet_ = true;
    cv_.notify_all();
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
    kopierer_.starten([this, roh] {
        auto s = kopieren(*roh);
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

// At most a round's worth of copies (by count and bytes) is being proven at
// a time, and the cancel flag is looked at every few milliseconds throughout.
Status Lauf::einsetzen() {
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
            sicherer_.starten([this, a] {
                auto s = pruefen(*a);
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

void Lauf::anhalten(std::string const& grund) {
    std::lock_guard l(m_);
    scheitern(grund);
}

std::optional<std::string> Lauf::fehler() {
    std::lock_guard l(m_);
    return fehler_;
}

void Lauf::scheitern(std::string text) {
    if (!fehler_) fehler_ = std::move(text);
    halt_.store(true, std::memory_order_relaxed);
    cv_.notify_all();
}

}  // namespace ordnerwahl::umzug_intern
