/*
 * Opens the shell's folder dialog and hands its outcome to the caller on a worker thread: a
 * failure text, none when it was closed, or the folder that schale::dialog_wahl accepted.
 */
#include "ordner/dialog.h"

namespace ordner {

namespace fs = std::filesystem;
using gemeinsam::fehlschlag;

void ordner_dialog(schale::App& app, std::string const& titel, std::optional<fs::path> const& start,
                   std::function<void(Ordnerwahl)> weiter) {
    std::optional<fs::path> beginn;
    std::error_code ec;
    // A start that is missing or not a folder is dropped, and the check's error is ignored.
    if (start && fs::is_directory(*start, ec)) beginn = start;
    app.ordner_dialog(titel, beginn, [&app, weiter = std::move(weiter)](schale::Dialogantwort antwort) {
        // The answer may come on the event loop: the command goes on on a worker.
        app.arbeiter().starten([weiter, antwort = std::move(antwort)] {
            if (antwort.fehler) return weiter(fehlschlag(*antwort.fehler));
            if (!antwort.pfad) return weiter(std::optional<fs::path>{});
            auto wahl = schale::dialog_wahl(schale::Dialogart::ordner, antwort.pfad);
            if (wahl.fehler) return weiter(fehlschlag(*wahl.fehler));
            weiter(std::optional<fs::path>(*wahl.pfad));
        });
    });
}

}  // namespace ordner
