// ordner_lesen while another program changes the file: every answer is one
// whole version of it, or a refusal the page can retry on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "lib/start.h"
#include "support/ordner_fixture.h"
#include "support/umfang.h"

namespace {

namespace fs = std::filesystem;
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
    // Refusals come fast: read on until the writer made a second version.
    for (long runde = 0, n = test::runden(40, 8); (runde < n || version < 2) && runde < 1000000; ++runde) {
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

// Writers that change the file in place without a pause, on ext4 (the temp
// folder) and on tmpfs: no answer mixes two versions.
TEST(LesenUnterSchreibern, NoAnswerIsTornWhateverTheWriterDoes) {
    constexpr std::size_t gross = 8 * MiB, stueck = 64 << 10;
    enum Art { ganz, stuecke, kuerzen };
    struct Fall {
        char const* name;
        Art art;
    } const faelle[] = {
        {"whole-file pwrite without a pause", ganz},
        {"64 KiB pieces through one open descriptor", stuecke},
        {"truncate and write", kuerzen},
    };
    char const* alt_tmp = std::getenv("TMPDIR");
    std::string const alt = alt_tmp ? alt_tmp : "";
    for (char const* ort : {"", "/dev/shm"}) {
        if (*ort) setenv("TMPDIR", ort, 1);
        for (auto const& f : faelle) {
            SCOPED_TRACE(std::string(*ort ? ort : "temp folder") + ": " + f.name);
            test::Heim heim;
            test::Testschale app;
            ASSERT_TRUE(lib::einrichten(app));
            auto stand = test::als_json(app.rufen("ordner_wurzel"));
            fs::path ziel = fs::path(stand["pfad"].get<std::string>()) / "band.bin";
            test::schreiben(ziel, std::string(gross, zeichen(0)));
            std::atomic<bool> ende = false;
            std::atomic<unsigned> version = 0;
            std::thread schreiber([&] {
                int fd = f.art == kuerzen ? -1 : open(ziel.c_str(), O_WRONLY | O_CLOEXEC);
                for (unsigned v = 1; !ende; ++v) {
                    std::string bytes(gross, zeichen(v));
                    if (f.art == ganz) {
                        ASSERT_EQ(pwrite(fd, bytes.data(), gross, 0), static_cast<ssize_t>(gross));
                    } else if (f.art == stuecke) {
                        for (std::size_t pos = 0; pos < gross; pos += stueck)
                            ASSERT_EQ(pwrite(fd, bytes.data() + pos, stueck, static_cast<off_t>(pos)),
                                      static_cast<ssize_t>(stueck));
                    } else {
                        int k = open(ziel.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                        ASSERT_GE(k, 0);
                        ASSERT_EQ(write(k, bytes.data(), gross), static_cast<ssize_t>(gross));
                        close(k);
                    }
                    version = v;
                }
                if (fd >= 0) close(fd);
            });
            int ganz_gelesen = 0, abgelehnt = 0, zerrissen = 0;
            // At least the rounds, and on until the writer made a few versions
            // (refusals come fast); bounded for a writer that hangs.
            for (long runde = 0, n = test::runden(40, 8); (runde < n || version < 3) && runde < 1000000;
                 ++runde) {
                auto r = app.rufen("ordner_lesen", {{"path", "band.bin"}});
                if (auto* a = std::get_if<aufruf::Ablehnung>(&r)) {
                    EXPECT_EQ(a->text, geaendert);
                    ++abgelehnt;
                    continue;
                }
                auto b = std::get<aufruf::Bytes>(r).inhalt();
                if (b.size() == gross && b.find_first_not_of(b[0]) == std::string_view::npos)
                    ++ganz_gelesen;
                else
                    ++zerrissen;
            }
            ende = true;
            schreiber.join();
            EXPECT_GE(version.load(), 3u);
            EXPECT_EQ(zerrissen, 0) << ganz_gelesen << " whole, " << abgelehnt << " refused";
            std::printf("%s %s: %d whole, %d refused, %d torn\n", *ort ? ort : "temp", f.name, ganz_gelesen,
                        abgelehnt, zerrissen);
            // Once nobody writes, the file reads as its last version.
            auto r = app.rufen("ordner_lesen", {{"path", "band.bin"}});
            ASSERT_TRUE(std::holds_alternative<aufruf::Bytes>(r)) << test::ausgang(r);
            EXPECT_EQ(std::get<aufruf::Bytes>(r).inhalt().find_first_not_of(zeichen(version)),
                      std::string_view::npos);
        }
    }
    if (alt_tmp)
        setenv("TMPDIR", alt.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// Without the extension a read goes through the command scheme, which carries
// at most 16 MiB: a larger file is refused before a byte of it is copied (the
// copy would have run into the file size limit below).
TEST_F(Lesen, AReadTooLargeForItsWayIsRefusedBeforeItIsCopied) {
    auto ziel = wurzel / "riesig.bin";
    test::schreiben(ziel, "");
    fs::resize_file(ziel, 512 * MiB);
    signal(SIGXFSZ, SIG_IGN);
    rlimit alt{};
    getrlimit(RLIMIT_FSIZE, &alt);
    rlimit eng = alt;
    eng.rlim_cur = 32 * MiB;
    setrlimit(RLIMIT_FSIZE, &eng);
    aufruf::Aufruf a;
    a.name = "ordner_lesen";
    a.argumente = aufruf::json{{"path", "riesig.bin"}};
    a.antwort_hoechstens = 16 * MiB;
    auto r = app.rufen(std::move(a));
    setrlimit(RLIMIT_FSIZE, &alt);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(test::ausgang(r),
              "Die Datei ist zu groß für diesen Weg (höchstens 16 MiB) und wird nicht gelesen");
}

}  // namespace
