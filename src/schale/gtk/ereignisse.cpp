// Events from the host to the page.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "schale/gtk/app.h"

namespace schale::gtk {

void GtkApp::senden(std::string const& ereignis, nlohmann::ordered_json const& nutzlast) {
    // Runs in the bridge's own script world: only the app's pages have the receiver
    // there, and no page script can define or reach it.
    std::string skript = "typeof __lorvoZustellen === 'function' && __lorvoZustellen(" +
                         json_text(nlohmann::ordered_json(ereignis)) + "," + json_text(nutzlast) + ")";
    auto zustellen = [this, skript] {
        im_hauptthread([this, skript] {
            if (!sicht_) return;
            // Whatever the view shows now decides: no event for a document that is not the app's.
            char const* seite = webkit_web_view_get_uri(sicht_);
            if (!seite || !g_str_has_prefix(seite, eigene_seiten)) return;
            webkit_web_view_evaluate_javascript(sicht_, skript.c_str(), -1, zustell_welt, nullptr, nullptr, nullptr,
                                                nullptr);
        });
    };
    zustellen();
    // Only under automation: while the file LORVO_TEST_UMZUG_HALT names exists,
    // a move that has not finished all of its files waits in its progress
    // report (its first comes before any copy), which it sends again every
    // 100 ms, so a test can act during a move of any size and speed.
    char const* halt = automation_ ? std::getenv("LORVO_TEST_UMZUG_HALT") : nullptr;
    if (!halt || !*halt || ereignis != "lorvo-ordner-umzug") return;
    auto dateien = nutzlast.value("dateien", 0ull), gesamt = nutzlast.value("gesamt", 0ull);
    if (dateien >= gesamt) return;
    std::error_code ec;
    while (std::filesystem::exists(halt, ec)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        zustellen();
    }
}

}  // namespace schale::gtk
