#include "system/netz.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <fstream>
#include <sstream>
#include <vector>

namespace sys {

using Pfad = std::filesystem::path;

bool netz_dateisystem(std::string_view typ) {
    // fuse.gvfsd-fuse: GNOME's network shares under /run/user/<uid>/gvfs; 9p: a
    // host's folder shared into a virtual machine.
    static constexpr std::array<std::string_view, 20> netz = {
        "nfs",        "nfs4",         "cifs",           "smb3",           "smbfs",          "ncpfs",
        "ncp",        "afs",          "coda",           "ceph",           "glusterfs",      "lustre",
        "davfs",      "fuse.sshfs",   "fuse.smbnetfs",  "fuse.glusterfs", "fuse.curlftpfs", "fuse.rclone",
        "fuse.gvfsd-fuse", "9p",
    };
    for (auto n : netz)
        if (typ == n) return true;
    return false;
}

std::optional<std::string> mounttyp(std::string_view mountinfo, unsigned major, unsigned minor) {
    std::string const geraet = std::to_string(major) + ":" + std::to_string(minor);
    std::istringstream zeilen{std::string(mountinfo)};
    std::string zeile;
    while (std::getline(zeilen, zeile)) {
        // id parent major:minor root mountpoint options [optional…] - type source superoptions
        std::istringstream felder(zeile);
        std::vector<std::string> f;
        for (std::string s; felder >> s;) f.push_back(s);
        if (f.size() < 8 || f[2] != geraet) continue;
        for (std::size_t i = 6; i + 1 < f.size(); ++i)
            if (f[i] == "-") return f[i + 1];
    }
    return std::nullopt;
}

bool netzlaufwerk(Pfad const& pfad) {
    struct stat st;
    if (::stat(pfad.c_str(), &st) != 0) return false;
    std::ifstream datei("/proc/self/mountinfo");
    if (datei) {
        std::stringstream inhalt;
        inhalt << datei.rdbuf();
        if (auto typ = mounttyp(inhalt.str(), ::major(st.st_dev), ::minor(st.st_dev))) return netz_dateisystem(*typ);
    }
    // Not in the mount table (btrfs subvolumes report their own device): the magic number.
    struct statfs fs;
    if (::statfs(pfad.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x73757245:  // CODA
        case 0x5346414F:  // AFS
        case 0x6B414653:  // kAFS
        case 0x00C36400:  // CEPH
        case 0x564C:      // NCP
            return true;
        default: return false;
    }
}

}  // namespace sys
