// Raw bodies handed over in sealed shared memory: the web process keeps no
// more on their way than the host takes, the host takes only sealed files and
// counts them like uploads, reads their headers as sent, and copies them into
// the target without a mapping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "schale/gtk/erweiterung/kanal.h"
#include "schale/kanalkopf.h"
#include "schale/stuecke.h"
#include "system/ersetzen.h"
#include "system/siegel.h"
#include "system/zwischendatei.h"

namespace {

using schale::Stuecklager;
using schale::gtk::kanal::Schreibfenster;

constexpr std::uint64_t MiB = 1 << 20;

TEST(Schreibfenster, HoldsBackWhatTheHostWouldRefuse) {
    // Each step: take (true) or give back (false) n bytes; whether it was taken.
    struct Schritt {
        bool nehmen;
        std::uint64_t n;
        bool erwartet;
    };
    std::vector<std::tuple<char const*, std::vector<Schritt>>> faelle = {
        {"one body over 1 GiB", {{true, (1ull << 30) + 1, false}, {true, 1ull << 30, true}}},
        {"eight large ones, then no ninth; small ones still",
         {{true, 5 * MiB, true},
          {true, 5 * MiB, true},
          {true, 5 * MiB, true},
          {true, 5 * MiB, true},
          {true, 5 * MiB, true},
          {true, 5 * MiB, true},
          {true, 5 * MiB, true},
          {true, 5 * MiB, true},
          {true, 5 * MiB, false},
          {true, 4 * MiB, true},
          {false, 5 * MiB, true},
          {true, 5 * MiB, true}}},
        {"2 GiB in all",
         {{true, 1ull << 30, true},
          {true, (1ull << 30) - 10, true},
          {true, 11, false},
          {true, 10, true},
          {true, 0, true},
          {true, 1, false}}},
    };
    for (auto const& [name, schritte] : faelle) {
        Schreibfenster f;
        for (std::size_t i = 0; i < schritte.size(); ++i) {
            auto const& s = schritte[i];
            if (s.nehmen) {
                EXPECT_EQ(f.nehmen(s.n), s.erwartet) << name << ", step " << i;
            } else {
                f.geben(s.n);
            }
        }
    }
    Schreibfenster f;
    ASSERT_TRUE(f.nehmen(5 * MiB));
    f.geben(5 * MiB);
    EXPECT_EQ(f.bytes(), 0u);
}

TEST(Kanalkopf, ReadsOneFlatObjectOfTexts) {
    auto k = schale::kanalkopf_lesen(R"({"X-Lorvo-Pfad":"a%C3%A4.bin","x-lorvo-epoche":"7","leer":""})");
    ASSERT_TRUE(k);
    EXPECT_EQ(*k, (std::map<std::string, std::string>{
                      {"x-lorvo-pfad", "a%C3%A4.bin"}, {"x-lorvo-epoche", "7"}, {"leer", ""}}));
    EXPECT_EQ(schale::kanalkopf_lesen("{}")->size(), 0u);
    for (std::string kaputt :
         {"", "[]", "\"x\"", R"({"a":1})", R"({"a":{"b":"c"}})", R"({"a":null})", "{", R"({"a":"b"} x)"})
        EXPECT_FALSE(schale::kanalkopf_lesen(kaputt)) << kaputt;
    std::string gross = R"({"a":")" + std::string(schale::kanalkopf_max_bytes, 'x') + R"("})";
    EXPECT_FALSE(schale::kanalkopf_lesen(gross));
}

// A sealed shared-memory file of `n` bytes of a pattern.
sys::Handle versiegelt(std::size_t n) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 31 + (i >> 11)) & 255);
    auto fd = sys::versiegelt("test", b);
    EXPECT_TRUE(fd);
    return std::move(*fd);
}

TEST(VersiegeltAnnehmen, OnlySealedFilesAndCountedLikeUploads) {
    // An unsealed file is never taken: its size could change under a reader.
    auto offen = sys::speicherdatei_anlegen("offen");
    ASSERT_TRUE(offen);
    ASSERT_TRUE(sys::alles_schreiben(*offen, "abc"));
    EXPECT_FALSE(sys::Zwischendatei::uebernehmen(std::move(*offen)));

    Stuecklager::Grenzen g;
    g.stueck = 4;
    g.gesamt = 64;
    g.alle = 100;
    g.offen = 2;
    Stuecklager lager(g);
    auto nehmen = [&](std::size_t n) {
        auto d = sys::Zwischendatei::uebernehmen(versiegelt(n));
        EXPECT_TRUE(d);
        EXPECT_EQ(d->groesse, n);
        return lager.versiegelt_annehmen(std::move(d->datei), d->groesse);
    };
    EXPECT_EQ(nehmen(65).fehler(), "Upload abgelehnt: zu groß");
    auto a = nehmen(60);
    ASSERT_TRUE(a);
    EXPECT_EQ(lager.belegt(), 60u);
    // The bytes as the command reads them: in the file, and mapped on demand.
    auto koerper = std::move(*a).abgeben();
    EXPECT_GE(koerper.fd(), 0);
    EXPECT_EQ(koerper.groesse(), 60u);
    EXPECT_EQ(koerper.bytes().size(), 60u);
    EXPECT_EQ(koerper.bytes()[33], static_cast<char>((33 * 31) & 255));
    auto b = nehmen(30);
    ASSERT_TRUE(b);
    // Two over one chunk hold both slots; one of a chunk's size still fits the bytes.
    EXPECT_EQ(nehmen(5).fehler(), "Upload abgelehnt: zu viele offene Uploads");
    EXPECT_EQ(nehmen(11).fehler(), "Upload abgelehnt: zu viele offene Uploads");
    auto c = nehmen(4);
    auto c2 = nehmen(4);
    ASSERT_TRUE(c && c2);
    EXPECT_EQ(nehmen(3).fehler(), "Upload abgelehnt: zu viele Bytes offen");
    EXPECT_EQ(lager.belegt(), 98u);
    koerper = {};
    EXPECT_EQ(lager.belegt(), 38u);
    auto d = nehmen(5);
    EXPECT_TRUE(d);
}

TEST(VersiegeltAnnehmen, TheKernelCopiesTheSealedBytesIntoTheTarget) {
    char ordner_muster[] = "/tmp/lorvo-kanal-XXXXXX";
    ASSERT_TRUE(mkdtemp(ordner_muster));
    std::string ordner = ordner_muster;
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(3 * MiB + 17)}) {
        auto quelle = versiegelt(n);
        std::string pfad = ordner + "/ziel";
        sys::Handle ziel(open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(ziel);
        ASSERT_TRUE(sys::alles_kopieren(ziel, quelle.fd(), n)) << n;
        std::string gelesen(n + 1, '\0');
        sys::Handle lesen(open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
        auto k = pread(lesen.fd(), gelesen.data(), gelesen.size(), 0);
        ASSERT_EQ(k, static_cast<ssize_t>(n));
        for (std::size_t i = 0; i < n; i += 4093)
            ASSERT_EQ(gelesen[i], static_cast<char>((i * 31 + (i >> 11)) & 255)) << i;
        // A source shorter than asked for fails, it never ends quietly.
        if (n) {
            sys::Handle ziel2(open(pfad.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            EXPECT_EQ(sys::alles_kopieren(ziel2, quelle.fd(), n + 5).os(), EIO) << n;
        }
        unlink(pfad.c_str());
    }
    rmdir(ordner.c_str());
}

}  // namespace
