#include "system/linux/ordnerlauf.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace sys {

void ordner_durchlaufen(int ordner, std::string pfad, unsigned tiefe,
                        std::function<void(std::string const&)> const& eintrag,
                        std::function<bool(int, std::string const&)> const& betreten) {
    if (tiefe == 0) {
        close(ordner);
        return;
    }
    // Iterative, so a deep tree needs no deep stack; only the open listings of
    // the current branch hold descriptors.
    struct Stufe {
        DIR* dir;
        std::string pfad;
        unsigned tiefe;
    };
    DIR* d = fdopendir(ordner);
    if (!d) {
        close(ordner);
        return;
    }
    std::vector<Stufe> stapel;
    stapel.push_back({d, std::move(pfad), 0});
    while (!stapel.empty()) {
        Stufe& oben = stapel.back();
        dirent* e = readdir(oben.dir);
        if (!e) {
            closedir(oben.dir);
            stapel.pop_back();
            continue;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string kind = oben.pfad + "/" + std::string(name);
        if (eintrag) eintrag(kind);
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        int kfd = openat(dirfd(oben.dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (kfd < 0) continue;  // gone, a link, not a folder, or not readable
        if (!betreten(kfd, kind)) {
            close(kfd);
            continue;
        }
        unsigned kind_tiefe = oben.tiefe + 1;
        if (kind_tiefe >= tiefe) {
            close(kfd);
            continue;
        }
        DIR* kd = fdopendir(kfd);
        if (!kd) {
            close(kfd);
            continue;
        }
        stapel.push_back({kd, std::move(kind), kind_tiefe});
    }
}

}  // namespace sys
