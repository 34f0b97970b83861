// libFuzzer target for the address reader behind navigation and extern_oeffnen:
// no input may crash it, GLib may not complain about what it is handed, and
// every address it lets through reads back as the scheme and host it checked.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gemeinsam/adresse.h"

namespace {

void pruefen(bool bedingung) {
    if (!bedingung) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A g_return_if_fail inside GUri means the reader handed it something broken.
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* daten, std::size_t groesse) {
    std::string_view text(reinterpret_cast<char const*>(daten), groesse);
    auto a = gemeinsam::adresse_lesen(text);
    if (!a) return 0;
    pruefen(!a->text.empty() && !a->schema.empty());
    auto wieder = gemeinsam::adresse_lesen(a->text);
    pruefen(wieder.ok());
    pruefen(wieder->schema == a->schema && wieder->host == a->host);
    return 0;
}
