#pragma once
// What the move's own tests hand to one move; the program's command passes none.
#include <filesystem>
#include <functional>

namespace ordnerwahl {

struct Umzugshaken {
    // Called on the copying thread once a file's bytes are in its temporary
    // file, before the copy is checked or proven.
    std::function<void(std::filesystem::path const& quelle, std::filesystem::path const& temp)> nach_kopie;
    // Called once a proven copy took its name, before the move notes the file
    // it now finds there.
    std::function<void(std::filesystem::path const& ziel)> nach_umbenennen;
};

}  // namespace ordnerwahl
