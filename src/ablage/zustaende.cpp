#include "ablage/zustaende.h"

#include <cstdio>
#include <cstdlib>

namespace ablage {

namespace {
template <class T>
T& benoetigt(schale::App& app, char const* name) {
    auto z = app.zustand<T>();
    if (!z) {
        std::fprintf(stderr, "Lorvo-Desktop: Zustand %s fehlt\n", name);
        std::abort();
    }
    return *z;
}
}  // namespace

Liste& liste_von(schale::App& app) { return benoetigt<Liste>(app, "Liste"); }
Wahl& wahl_von(schale::App& app) { return benoetigt<Wahl>(app, "Wahl"); }
Sperre& sperre_von(schale::App& app) { return benoetigt<Sperre>(app, "Sperre"); }

}  // namespace ablage
