/*
 * Fails at once with a logic error when a grant was already let go.
 */
#include "ablage/sperre.h"

#include <stdexcept>

namespace ablage {

void griff_verlangen(GeteilterGriff const& griff) {
    if (!griff) throw std::logic_error("Sperre nicht gehalten");
}

}  // namespace ablage
