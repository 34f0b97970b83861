// ordner_lesen while another program changes the file: every answer is one
// whole version of it, or a refusal the page can retry on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/ordner_fixture.h"
#include "support/umfang.h"

namespace {

constexpr std::size_t MiB = 1 << 20;
constexpr char const* geaendert = "Die Datei wurde beim Lesen geändert — bitte noch einmal versuchen";

// Version v: every byte 'a' + v % 26, and one MiB longer on odd versions, so
// the byte tells which length belongs to it.
constexpr std::size_t grund = 16 * MiB;
char zeichen(unsigned v) { return static_cast<char>('a' + v % 26); }
std::size_t laenge(unsigned v) { return grund + (v % 2) * MiB; }

// Whether the file was ever so: a version, or the one before it with the next
// one's first MiB writes over it. Anything else mixes what the file never held.
bool so_gewesen(std::string_view b) {
    if (b.empty()) return false;
    unsigned v = static_cast<unsigned>(b[0] - 'a');
    std::size_t k = b.find_first_not_of(b[0]);
    if (k == std::string_view::npos) return b.size() == laenge(v) || b.size() == laenge(v + 25);
    char vorige = zeichen(v + 25);
    return k % MiB == 0 && b.size() == laenge(v + 25) && b.find_first_not_of(vorige, k) == std::string_view::npos;
}

struct Lesen : test::OffenerOrdner {};

TEST_F(Lesen, AFileChangedWhileReadIsRefusedNeverTorn) {
    auto ziel = wurzel / "aufnahme.bin";
    test::schreiben(ziel, std::string(laenge(0), zeichen(0)));
    // Rewritten in place, as an editor or recorder does: 1 MiB writes from the
    // start, then grown or cut to the version's length.
    std::atomic<bool> ende = false;
    std::atomic<unsigned> version = 0;
    std::thread schreiber([&] {
        int fd = open(ziel.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (unsigned v = 1; !ende; ++v) {
            std::string stueck(MiB, zeichen(v));
            for (std::size_t pos = 0; pos < laenge(v); pos += MiB)
                ASSERT_EQ(pwrite(fd, stueck.data(), MiB, static_cast<off_t>(pos)), static_cast<ssize_t>(MiB));
            ASSERT_EQ(ftruncate(fd, static_cast<off_t>(laenge(v))), 0);
            version = v;
        }
        close(fd);
    });
    int ganz = 0, abgelehnt = 0;
    for (long runde = 0, n = test::runden(40, 8); runde < n; ++runde) {
        auto r = rufen("ordner_lesen", {{"path", "aufnahme.bin"}});
        if (auto* a = std::get_if<aufruf::Ablehnung>(&r)) {
            ASSERT_EQ(a->text, geaendert) << "round " << runde;
            ++abgelehnt;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<aufruf::Bytes>(r));
        auto b = std::get<aufruf::Bytes>(r).inhalt();
        EXPECT_TRUE(so_gewesen(b)) << "round " << runde << ": torn, " << b.size() << " bytes, other bytes from "
                                   << b.find_first_not_of(b.empty() ? '\0' : b[0]);
        ++ganz;
    }
    ende = true;
    schreiber.join();
    EXPECT_GT(version.load(), 1u);  // the writer was at work during the reads
    // Once nobody writes, the file reads as its last version.
    auto r = rufen("ordner_lesen", {{"path", "aufnahme.bin"}});
    ASSERT_TRUE(std::holds_alternative<aufruf::Bytes>(r)) << test::ausgang(r);
    auto b = std::get<aufruf::Bytes>(r).inhalt();
    EXPECT_EQ(b.size(), laenge(version));
    EXPECT_EQ(b.find_first_not_of(zeichen(version)), std::string_view::npos);
    std::printf("%d whole, %d refused\n", ganz, abgelehnt);
}

}  // namespace
