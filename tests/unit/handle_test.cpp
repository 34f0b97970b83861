// The one descriptor owner and the byte moves on it: who closes what, whole
// buffers through short writes, reads that end only at the file's end, sealed
// files, and a whole file read without following or waiting where it must not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "support/testschale.h"
#include "system/datei.h"
#include "system/handle.h"
#include "system/kopie.h"
#include "system/siegel.h"

namespace {

namespace fs = std::filesystem;

bool offen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

sys::Handle neue_datei(fs::path const& p) {
    auto h = sys::privat_anlegen(p);
    EXPECT_TRUE(h) << (h ? "" : h.fehler());
    return h ? std::move(*h) : sys::Handle();
}

TEST(Handle, ClosesWhatItOwnsOnceAndNothingItGaveAway) {
    test::Heim tmp;
    sys::Handle a = neue_datei(tmp.pfad() / "a");
    int fd = a.fd();
    {
        sys::Handle b = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_EQ(b.fd(), fd);
        EXPECT_TRUE(offen(fd));
    }
    EXPECT_FALSE(offen(fd)) << "the moved-to handle closes";

    // Assigning over a handle closes what it held before.
    sys::Handle c = neue_datei(tmp.pfad() / "c");
    int alt = c.fd();
    c = neue_datei(tmp.pfad() / "d");
    EXPECT_FALSE(offen(alt));
    EXPECT_TRUE(offen(c.fd()));

    // Given away, the descriptor outlives the handle: its new owner closes it.
    int roh = -1;
    {
        sys::Handle e = neue_datei(tmp.pfad() / "e");
        roh = e.abgeben();
        EXPECT_FALSE(e);
    }
    EXPECT_TRUE(offen(roh));
    ::close(roh);

    sys::Handle f = neue_datei(tmp.pfad() / "f");
    int ff = f.fd();
    EXPECT_TRUE(f.schliessen());
    EXPECT_FALSE(f);
    EXPECT_FALSE(offen(ff));
}

// A write that a signal interrupts has written only part (or nothing): every
// byte must still arrive, in order, once.
TEST(Handle, WritesAWholeBufferThroughInterruptedWrites) {
    struct sigaction wecken {};
    wecken.sa_handler = [](int) {};  // no SA_RESTART: the blocked write returns early
    struct sigaction vorher {};
    ASSERT_EQ(::sigaction(SIGUSR1, &wecken, &vorher), 0);
    int enden[2];
    ASSERT_EQ(::pipe2(enden, O_CLOEXEC), 0);
    sys::Handle lesen(enden[0]), schreiben(enden[1]);
    std::string bytes(3 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 4096);
    std::string angekommen;
    pthread_t schreiber = ::pthread_self();
    std::thread leser([&] {
        char puffer[1000];
        for (;;) {
            // The pipe is full while the writer waits in it: interrupt it, then take a little.
            ::pthread_kill(schreiber, SIGUSR1);
            auto n = sys::lesen(lesen, puffer, sizeof puffer);
            if (!n || *n == 0) return;
            angekommen.append(puffer, *n);
        }
    });
    auto s = sys::alles_schreiben(schreiben, bytes);
    schreiben = sys::Handle();
    leser.join();
    ::sigaction(SIGUSR1, &vorher, nullptr);
    EXPECT_TRUE(s);
    EXPECT_EQ(angekommen.size(), bytes.size());
    EXPECT_TRUE(angekommen == bytes);
}

TEST(Handle, WritesAndReadsAtAnOffsetWithoutMovingTheFilesOwn) {
    test::Heim tmp;
    sys::Handle h = neue_datei(tmp.pfad() / "x");
    ASSERT_TRUE(sys::alles_schreiben_ab(h, "WORLD", 6));
    ASSERT_TRUE(sys::alles_schreiben(h, "hello"));  // at the start: the offset write left it there
    struct Fall {
        std::uint64_t ab;
        std::size_t laenge;
        std::string erwartet;
    } const faelle[] = {
        {0, 11, std::string("hello\0WORLD", 11)},
        {6, 5, "WORLD"},
        {6, 100, "WORLD"},  // fewer only at the end
        {11, 4, ""},
        {40, 4, ""},
    };
    for (auto const& f : faelle) {
        std::string puffer(f.laenge, '?');
        auto n = sys::lesen_ab(h, puffer.data(), puffer.size(), f.ab);
        ASSERT_TRUE(n) << f.ab;
        EXPECT_EQ(puffer.substr(0, *n), f.erwartet) << f.ab << "/" << f.laenge;
    }
    auto fremd = sys::lesen_ab(sys::Handle(), nullptr, 1, 0);
    ASSERT_FALSE(fremd);
    EXPECT_EQ(fremd.os(), EBADF);
}

TEST(Siegel, OnlyAFileSealedAgainstChangeHasASize) {
    auto v = sys::versiegelt("lorvo-test", "abc");
    ASSERT_TRUE(v) << v.fehler();
    auto g = sys::versiegelte_groesse(*v);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, 3u);
    auto w = sys::alles_schreiben(*v, "x");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.os(), EPERM);

    auto offen = sys::speicherdatei_anlegen("lorvo-test");
    ASSERT_TRUE(offen);
    ASSERT_TRUE(sys::alles_schreiben(*offen, "abc"));
    auto keine = sys::versiegelte_groesse(*offen);
    ASSERT_FALSE(keine);
    EXPECT_EQ(keine.os(), 0) << "no system error: the file is just not sealed";

    // A descriptor of its own, on the same sealed bytes.
    auto d = sys::doppeln(v->fd());
    ASSERT_TRUE(d);
    EXPECT_NE(d->fd(), v->fd());
    EXPECT_EQ(*sys::versiegelte_groesse(*d), 3u);
}

TEST(DateiLesen, ReadsOnlyARegularFileAndFollowsALinkOnlyWhenAsked) {
    test::Heim tmp;
    auto p = tmp.pfad();
    {
        sys::Handle h = neue_datei(p / "datei");
        ASSERT_TRUE(sys::alles_schreiben(h, std::string(200000, 'z')));
    }
    fs::create_symlink("datei", p / "link");
    ASSERT_EQ(::mkfifo((p / "fifo").c_str(), 0600), 0);
    fs::create_directory(p / "ordner");
    struct Fall {
        char const* name;
        bool folgen;
        int os;              // 0 and an empty text: read whole
        char const* text;
    } const faelle[] = {
        {"datei", false, 0, ""},
        {"link", true, 0, ""},
        {"link", false, ELOOP, nullptr},
        {"fehlt", true, ENOENT, nullptr},
        {"fifo", true, 0, "keine Datei"},  // never waits for a writer
        {"ordner", true, 0, "keine Datei"},
    };
    for (auto const& f : faelle) {
        auto b = sys::datei_lesen(p / f.name, f.folgen);
        if (f.os == 0 && std::string(f.text).empty()) {
            ASSERT_TRUE(b) << f.name << ": " << b.fehler();
            EXPECT_EQ(*b, std::string(200000, 'z'));
            continue;
        }
        ASSERT_FALSE(b) << f.name;
        EXPECT_EQ(b.os(), f.os) << f.name;
        EXPECT_EQ(b.fehler(), f.text ? std::string(f.text) : gemeinsam::os_fehler(f.os)) << f.name;
    }
}

}  // namespace
