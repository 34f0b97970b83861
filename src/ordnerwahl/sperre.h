#pragma once
// The switch lock, the one resolution of the open folder, and the cancel
// command of a running move.
#include <filesystem>
#include <shared_mutex>

#include "gemeinsam/vorrang.h"

#include "gemeinsam/ergebnis.h"
#include "aufruf/aufruf.h"
#include "aufruf/fertig.h"
#include "schale/schale.h"

namespace ordnerwahl {

// Guards no data: folder commands hold it shared; opening, switching and
// giving up hold it exclusively. Taken before the list's mutex. A waiting
// switch goes before commands that arrive after it.
struct Sperre {
    using Mutex = gemeinsam::SchreiberVorrang;
    Mutex mutex;
};

// Asks for the lock without holding a thread; once it is granted, `arbeit`
// runs on a worker under the grant, and its answer goes to `fertig` after the
// release. A fault inside `arbeit` rejects the call; the lock goes once on
// every path.
void unter_sperre(schale::App& app, Sperre& sperre, bool exklusiv, aufruf::Fertig fertig,
                  std::function<aufruf::Rueckgabe()> arbeit);

// The canonical path of the open folder: the open `lokal` entry's folder (never
// the account folder in its place), else the account folder. Locks the list's
// mutex itself; callers hold `Sperre` shared around it and their use of the path.
gemeinsam::Ergebnis<std::filesystem::path> aktuelle_wurzel(schale::App& app);

// At once: asks a running move to stop; answers whether one was running.
aufruf::Rueckgabe ordner_umzug_abbrechen(schale::App& app, aufruf::Aufruf const& aufruf);

}  // namespace ordnerwahl
