/*
 * Walks a folder tree depth first, using its own stack of open listings. Each `Stufe` holds one
 * listing with its path and depth. Each entry is reported. A possible folder is opened relative to
 * its parent's descriptor and offered to `betreten`. It is pushed only when `betreten` agrees and
 * the depth limit allows. A finished listing is popped, and the walk continues in its parent's
 * listing.
 */
#include "system/linux/ordnerlauf.h"

#include <dirent.h>
#include <fcntl.h>

#include <string_view>
#include <vector>

#include "system/linux/verzeichnis.h"

namespace sys {

void ordner_durchlaufen(Handle ordner, std::string pfad, unsigned tiefe,
                        std::function<void(std::string const&)> const& eintrag,
                        std::function<bool(Handle const&, std::string const&)> const& betreten) {
    // A depth of zero lists nothing.
    if (tiefe == 0) return;
    // Iterative, so a deep tree needs no deep stack; only the open listings of
    // the current branch hold descriptors.
    struct Stufe {
        Verzeichnis dir;
        std::string pfad;
        unsigned tiefe;
    };
    auto d = Verzeichnis::oeffnen(std::move(ordner));
    if (!d) return;
    std::vector<Stufe> stapel;
    // The start folder is level 0.
    stapel.push_back({std::move(*d), std::move(pfad), 0});
    while (!stapel.empty()) {
        // `oben` is not used after the push at the end of the loop, which may move the stack's
        // elements.
        Stufe& oben = stapel.back();
        dirent* e = oben.dir.naechster();
        if (!e) {
            stapel.pop_back();
            continue;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string kind = oben.pfad + "/" + std::string(name);
        if (eintrag) eintrag(kind);
        // DT_UNKNOWN comes from file systems that leave the type open, so those entries are tried
        // as folders.
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        Handle k(openat(oben.dir.fd(), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!k) continue;  // gone, a link, not a folder, or not readable
        if (!betreten(k, kind)) continue;
        unsigned kind_tiefe = oben.tiefe + 1;
        // For example, with `tiefe` 2, a child at level 1 is listed; a grandchild at level 2 still
        // goes to `betreten`, but is not listed.
        if (kind_tiefe >= tiefe) continue;
        auto kd = Verzeichnis::oeffnen(std::move(k));
        if (!kd) continue;
        stapel.push_back({std::move(*kd), std::move(kind), kind_tiefe});
    }
}

}  // namespace sys
