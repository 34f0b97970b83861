#pragma once
// The grant that the command scheme and the byte channel both apply, as a
// plain check on the asking view and the address it shows.
#include "schale/ursprung.h"

namespace schale {

// Whether an address is one of the app's own pages. The prefix ends in '/', so
// a look-alike host (lorvo://localhost.evil/, lorvo://localhost@evil/) is not.
constexpr bool ist_eigene_seite(char const* adresse) {
    if (!adresse) return false;
    for (char const* p = eigene_seiten; *p; ++p, ++adresse)
        if (*adresse != *p) return false;
    return true;
}

// A call from a page counts only when it comes from the main view and that
// view shows one of the app's own pages.
constexpr bool eigene_seite_gewaehrt(void const* von, void const* hauptsicht, char const* adresse) {
    return von && von == hauptsicht && ist_eigene_seite(adresse);
}

}  // namespace schale
