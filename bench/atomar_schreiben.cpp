// The cost of the safe write: atomar_schreiben of a 4 KiB file against a plain
// write + fsync of the same bytes in place, measured in the same run.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gemeinsam/datei.h"
#include "system/ersetzen.h"

namespace {

using Uhr = std::chrono::steady_clock;

double sekunden(Uhr::duration d) { return std::chrono::duration<double>(d).count(); }

bool an_ort_schreiben(std::filesystem::path const& ziel, std::string const& bytes) {
    int fd = ::open(ziel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    int runden = argc > 1 ? std::atoi(argv[1]) : 300;
    // In the working folder: the temporary folder may be a RAM disk, where fsync costs nothing.
    std::string vorlage = (std::filesystem::current_path() / "lorvo-bench-XXXXXX").string();
    if (!::mkdtemp(vorlage.data())) return 1;
    std::filesystem::path ordner = vorlage;

    // 4 KiB of pretty JSON, as the host's files look.
    std::string bytes = "{\n  \"text\": \"";
    bytes += std::string(4096 - bytes.size() - 3, 'x');
    bytes += "\"\n}";

    auto messen = [&](auto&& schreiben) {
        auto start = Uhr::now();
        for (int i = 0; i < runden; ++i)
            if (!schreiben()) {
                std::fprintf(stderr, "Schreiben gescheitert\n");
                std::exit(1);
            }
        return sekunden(Uhr::now() - start) / runden;
    };
    // Alternate so drift of the disk hits both alike.
    double an_ort = 0, atomar = 0;
    for (int durchgang = 0; durchgang < 3; ++durchgang) {
        an_ort += messen([&] { return an_ort_schreiben(ordner / "an_ort.json", bytes); });
        atomar += messen([&] { return sys::atomar_schreiben_bytes(ordner / "atomar.json", bytes).ok(); });
    }
    std::filesystem::remove_all(ordner);
    std::printf("write+fsync in place: %8.1f µs per 4 KiB file\n", an_ort / 3 * 1e6);
    std::printf("atomar_schreiben:     %8.1f µs per 4 KiB file\n", atomar / 3 * 1e6);
    std::printf("ratio atomar_schreiben / in place: %.2f\n", atomar / an_ort);
    return 0;
}
