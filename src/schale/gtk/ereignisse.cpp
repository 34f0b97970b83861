// Events from the host to the page.
#include <string>

#include "schale/gtk/app.h"

namespace schale::gtk {

void GtkApp::senden(std::string const& ereignis, nlohmann::ordered_json const& nutzlast) {
    std::string skript = "window.__lorvoZustellen && window.__lorvoZustellen(" +
                         json_text(nlohmann::ordered_json(ereignis)) + "," + json_text(nutzlast) + ")";
    im_hauptthread([this, skript] {
        if (!sicht_) return;
        webkit_web_view_evaluate_javascript(sicht_, skript.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace schale::gtk
