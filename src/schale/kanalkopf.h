#pragma once
// The request headers of a raw body that came through the byte channel: the
// page's bridge sends them as one JSON object of texts, as the engine would
// have sent them with the request.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace schale {

// The largest header text taken: far above any real header set.
inline constexpr std::size_t kanalkopf_max_bytes = 64 << 10;

// The headers by lower-case name; nothing for a text that is not one flat
// object of texts, or is larger than the cap.
std::optional<std::map<std::string, std::string>> kanalkopf_lesen(std::string_view text);

}  // namespace schale
