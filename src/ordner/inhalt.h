#pragma once
// A request body as the system layer writes it.
#include "aufruf/typen.h"
#include "system/ersetzen.h"

namespace ordner {

// A body that waits in a file reaches the writer as that file, never as its bytes.
inline sys::Inhalt als_inhalt(aufruf::Koerper const& koerper) {
    if (koerper.fd() >= 0) return sys::Dateianfang{koerper.fd(), koerper.groesse()};
    return koerper.bytes();
}

}  // namespace ordner
