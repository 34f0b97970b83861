#include "ablage/sperre.h"

#include <stdexcept>

namespace ablage {

void griff_verlangen(Griff const& griff, bool exklusiv) {
    if (!griff) throw std::logic_error("Sperre nicht gehalten");
    if (exklusiv && !griff.exklusiv()) throw std::logic_error("Sperre geteilt gehalten, exklusiv verlangt");
}

}  // namespace ablage
