// Names and clean-up: a proven copy takes its name without replacing
// anything, the touched folders are flushed so the names are durable, and a
// run that stops removes every temporary file it left.
#include "ordnerwahl/umzug_lauf.h"

namespace ordnerwahl::umzug_intern {

using gemeinsam::fehlschlag;

Status Lauf::umbenennen(Auftrag& a) {
    // The rename itself refuses a name that exists, whatever it is.
    auto umbenannt = sys::umbenennen_ohne_ersetzen(a.temp, a.ziel);
    if (!umbenannt) return umbenannt.fehlschlag();
    if (!*umbenannt) return fehlschlag("belegt: " + text(a.ziel));
    a.eingesetzt = true;  // the run's books follow after the sweep
    if (haken_.nach_umbenennen) haken_.nach_umbenennen(a.ziel);
    // The rename moved the change time; this is the file as proven.
    auto k = sys::kennung(a.ziel);
    if (!k) return k.fehlschlag();
    if (k->inode != a.temp_kennung.inode) return fehlschlag("belegt: " + text(a.ziel));
    // Changed since its proof (another time or size): the file as proven is
    // noted, so the final check compares the bytes instead of trusting it.
    a.ziel_kennung = sys::gleicher_stand(*k, a.temp_kennung) ? *k : a.temp_kennung;
    return gemeinsam::erfolg();
}

// The new names and the renames reach the disk before the move counts as done.
Status Lauf::ordner_synchronisieren() {
    std::vector<fs::path> ordner;
    {
        std::lock_guard l(m_);
        ordner.assign(geaendert_.begin(), geaendert_.end());
    }
    return auf_allen(ordner, [this](fs::path const& o) -> Status {
        if (abgebrochen()) return gemeinsam::abbruch();
        return sys::ordner_synchronisieren(o);
    });
}

// Waits for the copies first; the removals run on many threads, since each
// waits for the writeback already started.
void Lauf::aufhoeren() {
    std::vector<Auftrag*> reste;
    {
        std::unique_lock l(m_);
        ruhe_cv_.wait(l, [&] { return unterwegs_ == 0 && pruefend_ == 0; });
        for (auto& a : auftraege_)
            if (a->temp_da) reste.push_back(a.get());
    }
    (void)auf_allen(reste, [this](Auftrag* a) -> Status {
        (void)sys::pfad_entfernen(a->temp);
        std::lock_guard l(m_);
        a->temp_da = false;
        return gemeinsam::erfolg();
    });
}

}  // namespace ordnerwahl::umzug_intern
