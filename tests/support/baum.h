#pragma once
// Small file trees for the folder tests: writing, reading and a snapshot of
// everything under a folder (kinds, bytes, times, permission bits).
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace test {

namespace fs = std::filesystem;

void schreiben(fs::path const& pfad, std::string const& bytes);
std::string lesen(fs::path const& pfad);
// Modification time in nanoseconds since 1970, links not followed.
std::int64_t mtime_ns(fs::path const& pfad);
void mtime_setzen(fs::path const& pfad, std::int64_t ns);
unsigned rechte(fs::path const& pfad);
// Bytes of a fixed pseudo-random pattern.
std::string muster(std::size_t laenge, unsigned saat);

// A file whose path passes PATH_MAX, made below `unter` through a folder handle:
// its metadata cannot be read by path, root or not. Gone again with the object.
class ZuLangerEintrag {
public:
    explicit ZuLangerEintrag(fs::path const& unter);
    ~ZuLangerEintrag();
    ZuLangerEintrag(ZuLangerEintrag const&) = delete;
    ZuLangerEintrag& operator=(ZuLangerEintrag const&) = delete;
    fs::path pfad() const { return ordner_ / name_; }

private:
    fs::path ordner_;
    std::string name_;
    int ordner_fd_ = -1;
};

struct Knoten {
    char art;  // 'd' folder, 'f' file, 'l' link, 'p' FIFO, '?' other
    std::string inhalt;  // file bytes or link target
    std::int64_t mtime = 0;  // files only
    unsigned rechte = 0;  // files only
    bool operator==(Knoten const&) const = default;
};
// Every entry below the folder by its relative path ("/"-joined).
std::map<std::string, Knoten> abbild(fs::path const& wurzel);

}  // namespace test
