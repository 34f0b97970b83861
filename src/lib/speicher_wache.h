#pragma once
// The storage check: notices at start when the web view's databases vanished.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/aufruf.h"
#include "schale/schale.h"

namespace lib {

// The web view keeps its website data (and its cache) in this folder inside the
// application's local data folder (and inside its cache folder).
inline constexpr std::string_view webview_ordner = "webview";

}  // namespace lib
