#pragma once
// What the host and the web-process extension agree on for the byte channel.
#include <cstdint>

#include "schale/ursprung.h"

namespace schale::gtk::kanal {

// The only pages that get the channel, and only in their main frame.
using schale::eigene_seiten;
// The page function the extension defines for the bridge.
inline constexpr char kanal_name[] = "__lorvoKanal";

// Page → host: command name and its JSON arguments as text.
inline constexpr char befehl_name[] = "lorvo-befehl";
inline constexpr char befehl_typ[] = "(ss)";
// Host → page: the answer's kind and its text; raw bytes travel as one sealed memfd.
inline constexpr char antwort_name[] = "lorvo-antwort";
inline constexpr char antwort_typ[] = "(us)";
inline constexpr std::uint32_t art_json = 0;
inline constexpr std::uint32_t art_bytes = 1;
inline constexpr std::uint32_t art_abgelehnt = 2;

// The extension's file and where it is looked for: a folder beside the
// executable, else the installed library folder.
inline constexpr char datei[] = "lorvo-erweiterung.so";
inline constexpr char ordner_neben_programm[] = "erweiterung";

}  // namespace schale::gtk::kanal
