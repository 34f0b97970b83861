#pragma once
// Names of temporary files and the keys they carry, and what lies beside them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/ergebnis.h"
#include "gemeinsam/json.h"

namespace gemeinsam {

using Pfad = std::filesystem::path;

// The process-wide counter of temporary names and choice tokens: takes the
// current value and counts on.
std::uint64_t laufnummer();

// The operating system's text for an error ("<message> (os error <n>)", see
// os_fehler(int) beside the result type).
std::string os_fehler(std::error_code const& ec);
// The system's error number in `ec`, 0 where the error is not the system's.
int os_nummer(std::error_code const& ec);
// A refusal of the system with that text and its number.
Fehlschlag os_fehlschlag(std::error_code const& ec);

inline constexpr std::string_view tmp_praefix = ".lorvo-tmp-";

// Who wrote a temporary file: this host (a key derived from its machine id,
// or from the boot when there is none), its boot and the writer's process.
struct TmpHerkunft {
    std::string wirt;  // 16 lower-case hex digits
    std::string boot;  // 16 lower-case hex digits
    std::uint32_t pid = 0;
};
// This host's and this boot's keys as temporary names carry them.
TmpHerkunft const& tmp_hier();
// True when the host key comes from the machine id, so that a file of an
// earlier boot of this host can be told from another host's.
bool tmp_wirt_dauerhaft();
// ".lorvo-tmp-<host>-<boot>-<pid>-<n>": the one maker of temporary names.
std::string tmp_name();
std::string tmp_name(TmpHerkunft const& wer, std::uint64_t n);
// The writer named by a name of exactly that form; none for any other name,
// which is the user's.
std::optional<TmpHerkunft> tmp_herkunft(std::string_view name);

}  // namespace gemeinsam
