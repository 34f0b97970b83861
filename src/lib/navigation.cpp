/*
 * Decides for the main view whether an address stays in the window; other addresses go to the
 * system opener when allowed, and the view itself never follows them.
 */
#include "lib/navigation.h"

#include "lib/kontext.h"
#include "lib/uebergabe.h"

#ifndef LORVO_BACKEND_HOST
#define LORVO_BACKEND_HOST "backend.lorvo.invalid"
#endif

namespace lib {

bool ist_intern(gemeinsam::Adresse const& a) {
    if (a.schema == "blob" || a.schema == "data" || a.schema == "about") return true;
    // The asset scheme counts only with the host localhost.
    if (a.schema == asset_schema) return a.host == "localhost";
    // There is no asset host over http on this system; only the backend stays.
    if (a.schema == "http" || a.schema == "https") return a.host == LORVO_BACKEND_HOST;
    return false;
}

bool navigation_pruefen(schale::App& app, std::string const& text) {
    // An unreadable address is blocked and opened nowhere.
    auto a = gemeinsam::adresse_lesen(text);
    if (!a) return false;
    if (ist_intern(*a)) return true;
    // The opener's result is ignored; the navigation is refused either way.
    if (extern_erlaubt(*a)) (void)app.oeffnen(a->text);
    return false;
}

void neues_fenster_pruefen(schale::App& app, std::string const& text) {
    auto a = gemeinsam::adresse_lesen(text);
    // No window is ever created here; internal addresses are simply dropped.
    if (a && !ist_intern(*a) && extern_erlaubt(*a)) (void)app.oeffnen(a->text);
}

}  // namespace lib
