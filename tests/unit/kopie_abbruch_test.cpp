// The move's copy sees a cancel inside a long run of file data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/testschale.h"
#include "system/kopie.h"

namespace {

namespace fs = std::filesystem;

// A folder in memory when the machine has one, so the large file costs no disk.
struct Speicherordner {
    fs::path pfad;
    Speicherordner(fs::path const& sonst) {
        std::string vorlage = "/dev/shm/lorvo-test-XXXXXX";
        pfad = mkdtemp(vorlage.data()) ? fs::path(vorlage) : sonst;
    }
    ~Speicherordner() {
        std::error_code ec;
        fs::remove_all(pfad / "quelle.bin", ec);
        fs::remove_all(pfad / "ziel.bin", ec);
        if (pfad.string().starts_with("/dev/shm/")) fs::remove(pfad, ec);
    }
};

// A dense file has no holes whose steps would look at the cancel: only the check
// before each chunk of its one run of data does. It is cancelled once its first
// chunk has landed; thousands of chunks remain, so a missed check copies on to the end.
TEST(Kopie, ACancelInsideARunOfDataStopsTheCopyAtTheNextChunk) {
    test::Heim heim;
    Speicherordner ordner(heim.pfad());
    off_t const groesse = off_t(128) << 20;
    {
        std::string block(1 << 20, 'd');
        int fd = ::open((ordner.pfad / "quelle.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        for (off_t ab = 0; ab < groesse; ab += off_t(block.size()))
            ASSERT_EQ(::pwrite(fd, block.data(), block.size(), ab), ssize_t(block.size()));
        ::close(fd);
    }
    auto quelle = sys::lesend_oeffnen(ordner.pfad / "quelle.bin", false);
    ASSERT_TRUE(quelle.ok()) << quelle.fehler();
    auto ziel = sys::privat_anlegen(ordner.pfad / "ziel.bin");
    ASSERT_TRUE(ziel.ok()) << ziel.fehler();
    std::vector<char> puffer(4096);
    std::atomic<bool> abbrechen{false}, fertig{false}, klonen{false}, kernkopie{true};
    std::thread waechter([&] {
        struct stat st;
        while (!fertig && ::fstat(ziel->fd(), &st) == 0 && st.st_size == 0) {
        }
        abbrechen = true;
    });
    auto k = sys::kopieren(*ziel, *quelle, puffer, abbrechen, klonen, kernkopie);
    fertig = true;
    waechter.join();
    ASSERT_TRUE(k.ok()) << k.fehler();
    EXPECT_TRUE(k->abgebrochen);
    EXPECT_LT(k->bytes, std::uint64_t(groesse)) << "the copy ran to the end of the file";
    struct stat st;
    ASSERT_EQ(::fstat(ziel->fd(), &st), 0);
    EXPECT_LT(st.st_size, groesse);
}

}  // namespace
