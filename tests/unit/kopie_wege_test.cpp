// The move's copy between two file systems: the kernel cannot copy a range
// from shared memory into the home's disk, so the chunks go another way, and
// each must still land at its own offset with the holes between left holes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/testschale.h"
#include "system/kopie.h"

namespace {

struct Daten {
    off_t ab;
    std::size_t laenge;
};

// Bytes that differ at every offset, so a chunk written at the wrong place shows.
char byte_bei(off_t i) { return static_cast<char>((i * 131 + (i >> 9)) & 255); }

TEST(Kopie, BetweenFileSystemsEveryChunkLandsAtItsOffset) {
    test::Heim heim;
    struct Fall {
        char const* was;
        std::vector<Daten> daten;
        off_t groesse;
        bool kernkopie;  // as the move found it with the files before
    };
    Fall const faelle[] = {
        {"dense, many chunks", {{0, 300000}}, 300000, true},
        {"data between holes", {{8192, 20000}, {1 << 20, 70001}}, (3 << 20) + 5, true},
        {"a hole at the start, the range copy given up before", {{65536, 12345}}, 100000, false},
    };
    int nummer = 0;
    for (auto const& f : faelle) {
        sys::Handle quelle(memfd_create("quelle", MFD_CLOEXEC));
        ASSERT_TRUE(quelle) << f.was;
        ASSERT_EQ(ftruncate(quelle.fd(), f.groesse), 0) << f.was;
        std::string erwartet(std::size_t(f.groesse), '\0');
        for (auto const& d : f.daten) {
            std::string teil(d.laenge, '\0');
            for (std::size_t i = 0; i < d.laenge; ++i)
                teil[i] = erwartet[std::size_t(d.ab) + i] = byte_bei(d.ab + off_t(i));
            ASSERT_EQ(pwrite(quelle.fd(), teil.data(), teil.size(), d.ab), ssize_t(teil.size())) << f.was;
        }
        auto pfad = heim.pfad() / ("ziel" + std::to_string(nummer++));
        auto ziel = sys::privat_anlegen(pfad);
        ASSERT_TRUE(ziel) << ziel.fehler();
        std::vector<char> puffer(4096);
        std::atomic<bool> abbrechen{false}, klonen{false}, kernkopie{f.kernkopie};
        auto k = sys::kopieren(*ziel, quelle, puffer, abbrechen, klonen, kernkopie);
        ASSERT_TRUE(k) << f.was << ": " << k.fehler();
        EXPECT_FALSE(k->abgebrochen) << f.was;
        EXPECT_EQ(k->bytes, std::uint64_t(f.groesse)) << f.was;

        std::string gelesen(erwartet.size() + 1, '\x7f');
        ASSERT_EQ(pread(ziel->fd(), gelesen.data(), gelesen.size(), 0), ssize_t(erwartet.size())) << f.was;
        gelesen.resize(erwartet.size());
        EXPECT_TRUE(gelesen == erwartet) << f.was;
        // The hash taken on the way is the one of the bytes that landed.
        auto zurueck = sys::vom_geraet_lesen(*ziel, puffer, abbrechen);
        ASSERT_TRUE(zurueck) << zurueck.fehler();
        ASSERT_TRUE(k->summe) << f.was;
        EXPECT_EQ(zurueck->summe, *k->summe) << f.was;
    }
}

}  // namespace
