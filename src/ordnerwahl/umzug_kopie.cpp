// Copying and proving: each copy goes into an exclusive temporary file beside
// its target, hashed on the way; the proof flushes it and reads it back from
// the device, so a file counts as moved only once its bytes are on the disk.
#include "ordnerwahl/umzug_lauf.h"

namespace ordnerwahl::umzug_intern {

using gemeinsam::fehlschlag;

namespace {
// One copy buffer per pool thread, made on first use, so a thread that only
// flushes never pays for it. It lives as long as the thread: the run's pools
// end theirs with the run.
std::vector<char>& puffer_des_fadens() {
    thread_local std::vector<char> puffer;
    if (puffer.empty()) puffer.resize(kopierpuffer);
    return puffer;
}
}  // namespace

// Into an exclusive temporary file beside the target, hashed on the way;
// the source must be the same file before and after, with the same bytes
// where only its change time moved.
Status Lauf::kopieren(Auftrag& a) {
    if (halt_.load(std::memory_order_relaxed) || abgebrochen()) return gemeinsam::abbruch();
    if (!a.ziel.has_parent_path()) return fehlschlag("kein Elternordner");
    auto q = sys::lesend_oeffnen(a.quelle, false);
    if (!q) return fehlschlag_bei(a.quelle, q.fehlschlag());
    auto vorher = sys::kennung(*q);
    if (!vorher) return fehlschlag_bei(a.quelle, vorher.fehlschlag());
    auto t = sys::privat_anlegen(a.temp);
    if (!t) return t.fehlschlag();
    {
        std::lock_guard l(m_);
        a.temp_da = true;
    }
    auto weg = [&](Status s) {
        t->schliessen();
        (void)sys::pfad_entfernen(a.temp);
        std::lock_guard l(m_);
        a.temp_da = false;
        return s;
    };
    auto k = sys::kopieren(*t, *q, puffer_des_fadens(), halt_, klonen, kernkopie);
    if (!k) return weg(k.fehlschlag());
    if (k->abgebrochen || abgebrochen()) return weg(gemeinsam::abbruch());
    if (haken_.nach_kopie) haken_.nach_kopie(a.quelle, a.temp);
    // Time and permission bits before the flush, so the flush makes them durable too.
    (void)sys::zeit_und_rechte_uebernehmen(*t, *q);
    auto nachher = sys::kennung(*q);
    if (!nachher) return weg(fehlschlag_bei(a.quelle, nachher.fehlschlag()));
    auto abweichung = [&] {
        return weg(fehlschlag("Prüfung fehlgeschlagen: " + text(a.ziel) + " weicht vom Original ab"));
    };
    if (k->bytes != vorher->groesse || !sys::gleicher_stand(*vorher, *nachher)) return abweichung();
    if (!(*nachher == *vorher)) {
        // Only the change time moved (permissions, attributes set meanwhile):
        // the copy is compared with the source as it is now.
        std::vector<char> pa(vergleichspuffer), pb(vergleichspuffer);
        auto v = sys::bytes_vergleichen(*t, *q, pa, pb, halt_);
        if (!v) return weg(gemeinsam::vorangestellt("Prüfung fehlgeschlagen: ", v.fehlschlag()));
        if (v->abgebrochen) return weg(gemeinsam::abbruch());
        auto danach = sys::kennung(*q);
        if (!danach) return weg(fehlschlag_bei(a.quelle, danach.fehlschlag()));
        if (!v->gleich || !(*danach == *nachher)) return abweichung();
        vorher = nachher;  // the final check compares with the source as it is now
    }
    auto tk = sys::kennung(*t);
    if (!tk) return weg(tk.fehlschlag());
    if (auto s = t->schliessen(); !s) return weg(s);
    a.quelle_kennung = *vorher;
    a.temp_kennung = *tk;
    a.kopie = *k;
    return gemeinsam::erfolg();
}

Status Lauf::pruefen(Auftrag& a) {
    if (halt_.load(std::memory_order_relaxed) || abgebrochen()) return gemeinsam::abbruch();
    auto t = sys::lesend_oeffnen(a.temp, false);
    if (!t) return t.fehlschlag();
    auto k = sys::kennung(*t);
    if (!k) return k.fehlschlag();
    if (k->geraet != a.temp_kennung.geraet || k->inode != a.temp_kennung.inode)
        return fehlschlag("Prüfung fehlgeschlagen: " + text(a.temp) + " ist nicht mehr die Kopie");
    if (auto s = sys::synchronisieren(*t); !s) return s;
    // A clone shares the source's blocks; the identity of the source stands for it.
    if (!a.kopie.summe) return gemeinsam::erfolg();
    if (halt_.load(std::memory_order_relaxed)) return gemeinsam::abbruch();
    auto g = sys::vom_geraet_lesen(*t, puffer_des_fadens(), halt_);
    if (!g) return gemeinsam::vorangestellt("Prüfung fehlgeschlagen: ", g.fehlschlag());
    if (g->abgebrochen) return gemeinsam::abbruch();
    if (g->bytes != a.kopie.bytes || g->summe != *a.kopie.summe)
        return fehlschlag("Prüfung fehlgeschlagen: " + text(a.ziel) + " weicht vom Original ab");
    return gemeinsam::erfolg();
}

}  // namespace ordnerwahl::umzug_intern
