#pragma once
// What the host and the web-process extension agree on for the byte channel.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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

// Page → host: a raw body in one memfd sealed against every change, with the
// command name and its request headers as a JSON object text; answered as
// above (kind and text).
inline constexpr char schreiben_fn[] = "__lorvoSchreiben";
inline constexpr char schreiben_name[] = "lorvo-schreiben";
inline constexpr char schreiben_typ[] = "(ss)";

// The web process keeps no more bodies on their way than the host takes as
// uploads (one body, all bytes, bodies over one chunk at once); whatever does
// not fit goes the command scheme's way and meets the host's caps there.
class Schreibfenster {
public:
    static constexpr std::uint64_t einer = 1ull << 30;
    static constexpr std::uint64_t alle = 2ull << 30;
    static constexpr std::uint64_t stueck = 4u << 20;
    static constexpr std::size_t offen = 8;

    constexpr bool nehmen(std::uint64_t n) {
        if (n > einer || n > alle - bytes_ || (n > stueck && grosse_ >= offen)) return false;
        bytes_ += n;
        if (n > stueck) ++grosse_;
        return true;
    }
    constexpr void geben(std::uint64_t n) {
        bytes_ -= n;
        if (n > stueck) --grosse_;
    }
    constexpr std::uint64_t bytes() const { return bytes_; }

private:
    std::uint64_t bytes_ = 0;
    std::size_t grosse_ = 0;
};

// Web process → host: a navigation the engine refused for its port, with the
// address as the engine wrote it. No answer.
inline constexpr char gesperrt_name[] = "lorvo-gesperrt";
inline constexpr char gesperrt_typ[] = "(s)";

// The engine refuses a navigation to a restricted port before any policy
// decision; all it leaves is this console line: the prefix, the port, ": "
// and the address. A longer address it cuts in the middle to 1024 characters,
// so one of that length or more is not known.
inline constexpr std::string_view gesperrt_vorsatz = "Not allowed to use restricted network port ";
inline constexpr std::size_t gesperrt_gekuerzt_ab = 1024;

constexpr std::optional<std::string_view> gesperrte_adresse(std::string_view zeile) {
    if (!zeile.starts_with(gesperrt_vorsatz)) return std::nullopt;
    zeile.remove_prefix(gesperrt_vorsatz.size());
    std::size_t ziffern = 0;
    while (ziffern < zeile.size() && zeile[ziffern] >= '0' && zeile[ziffern] <= '9') ++ziffern;
    if (ziffern == 0 || !zeile.substr(ziffern).starts_with(": ")) return std::nullopt;
    zeile.remove_prefix(ziffern + 2);
    if (zeile.empty() || zeile.size() >= gesperrt_gekuerzt_ab) return std::nullopt;
    return zeile;
}

// The extension's file and where it is looked for: a folder beside the
// executable, else the installed library folder.
inline constexpr char datei[] = "lorvo-erweiterung.so";
inline constexpr char ordner_neben_programm[] = "erweiterung";

}  // namespace schale::gtk::kanal
