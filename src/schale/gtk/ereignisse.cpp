// Events from the host to the page.
#include <string>

#include "schale/gtk/app.h"

namespace schale::gtk {

void GtkApp::senden(std::string const& ereignis, nlohmann::ordered_json const& nutzlast) {
    // Runs in the bridge's own script world: only the app's pages have the receiver
    // there, and no page script can define or reach it.
    std::string skript = "typeof __lorvoZustellen === 'function' && __lorvoZustellen(" +
                         json_text(nlohmann::ordered_json(ereignis)) + "," + json_text(nutzlast) + ")";
    im_hauptthread([this, skript] {
        if (!sicht_) return;
        // Whatever the view shows now decides: no event for a document that is not the app's.
        char const* seite = webkit_web_view_get_uri(sicht_);
        if (!seite || !g_str_has_prefix(seite, eigene_seiten)) return;
        webkit_web_view_evaluate_javascript(sicht_, skript.c_str(), -1, zustell_welt, nullptr, nullptr, nullptr,
                                            nullptr);
    });
}

}  // namespace schale::gtk
