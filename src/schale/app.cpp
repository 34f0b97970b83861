/*
 * Sets up the shell's application object and its helpers. Two worker pools are sized at
 * construction, and a file dialog's chosen path is turned into an answer or an error. The app's
 * own folders and the user's well-known folders are resolved from the system's base locations, and
 * the app's own folders are scoped by its identifier.
 */
#include <thread>

#include "schale/schale.h"
#include "system/ordner.h"

namespace schale {

namespace {
// The result is at least 8, else twice the hardware threads: 2 cores give max(8, 4) = 8 and 8
// cores give 16. A hardware count of 0 also gives 8.
unsigned arbeiterzahl() {
    // Folder commands may wait on the switch lock; keep enough threads for the rest.
    return std::max(8u, std::thread::hardware_concurrency() * 2);
}
}  // namespace

Dialogantwort dialog_wahl(Dialogart art, std::optional<Pfad> lokal) {
    Dialogantwort a;
    // Only an absolute path counts. An absent or relative choice yields the error text for its
    // dialog kind instead.
    if (lokal && lokal->is_absolute())
        a.pfad = std::move(lokal);
    else
        a.fehler = art == Dialogart::speichern ? "Die Wahl ist keine Datei auf diesem Gerät"
                                               : "Die Wahl ist kein Ordner auf diesem Gerät";
    return a;
}

// General work uses the computed count, while blocking work gets its own fixed pool of 8 threads.
App::App() : arbeiter_(arbeiterzahl(), "lorvo-arbeit"), blockierend_(8, "lorvo-block") {}
App::~App() = default;

std::optional<Pfad> App::app_ordner(AppOrdner art) const {
    std::optional<Pfad> basis;
    switch (art) {
        case AppOrdner::konfig: basis = sys::konfig_basis(); break;
        case AppOrdner::daten:
        case AppOrdner::lokal: basis = sys::daten_basis(); break;
        case AppOrdner::cache: basis = sys::cache_basis(); break;
    }
    // With no system base there is no folder; otherwise the base gets the app's identifier
    // appended.
    if (!basis) return std::nullopt;
    return *basis / std::string(kennung);
}

std::optional<Pfad> App::bekannter_ordner(BekannterOrdner art) const {
    switch (art) {
        case BekannterOrdner::dokumente: return sys::benutzerordner("DOCUMENTS", "Documents");
        case BekannterOrdner::downloads: return sys::benutzerordner("DOWNLOAD", "Downloads");
        case BekannterOrdner::desktop: return sys::benutzerordner("DESKTOP", "Desktop");
        case BekannterOrdner::bilder: return sys::benutzerordner("PICTURES", "Pictures");
        case BekannterOrdner::musik: return sys::benutzerordner("MUSIC", "Music");
        case BekannterOrdner::videos: return sys::benutzerordner("VIDEOS", "Videos");
        case BekannterOrdner::oeffentlich: return sys::benutzerordner("PUBLICSHARE", "Public");
        case BekannterOrdner::profil: return sys::heimordner();
    }
    // This is reached only for a value outside the listed enumerators.
    return std::nullopt;
}

}  // namespace schale
