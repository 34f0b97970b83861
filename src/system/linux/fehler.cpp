#include "system/fehler.h"

#include <string.h>

namespace sys {

std::string os_fehlertext(int code) {
    char puffer[256];
    // GNU strerror_r: returns the text, which may or may not live in the buffer.
    char const* text = strerror_r(code, puffer, sizeof puffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace sys
