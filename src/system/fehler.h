#pragma once
// The operating system's error text, as the page sees it.
#include <string>

namespace sys {

// "<message> (os error <code>)".
std::string os_fehlertext(int code);

}  // namespace sys
