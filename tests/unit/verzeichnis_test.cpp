// The owner of a directory stream: it lists the folder it took over, closes
// it once, wherever the stream was moved to, and never leaks a folder it
// could not list.
#include "system/linux/verzeichnis.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/testschale.h"
#include "system/datei.h"

namespace {

namespace fs = std::filesystem;

bool offen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

sys::Verzeichnis liste(fs::path const& ordner) {
    auto h = sys::ordner_oeffnen(ordner, false);
    EXPECT_TRUE(h) << (h ? "" : h.fehler());
    auto v = sys::Verzeichnis::oeffnen(h ? std::move(*h) : sys::Handle());
    EXPECT_TRUE(v) << (v ? "" : v.fehler());
    return v ? std::move(*v) : sys::Verzeichnis();
}

std::vector<std::string> namen(sys::Verzeichnis& v) {
    std::vector<std::string> aus;
    while (dirent* e = v.naechster())
        if (std::string n = e->d_name; n != "." && n != "..") aus.push_back(n);
    return aus;
}

TEST(Verzeichnis, ClosesItsFolderOnceWhereverItWasMoved) {
    test::Heim tmp;
    std::ofstream(tmp.pfad() / "eins") << "x";
    sys::Verzeichnis a = liste(tmp.pfad());
    ASSERT_TRUE(a);
    int fd = a.fd();
    {
        sys::Verzeichnis b = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_EQ(b.fd(), fd);
        EXPECT_EQ(namen(b), std::vector<std::string>{"eins"});
        EXPECT_TRUE(offen(fd));
    }
    EXPECT_FALSE(offen(fd)) << "the moved-to stream closes the folder";

    // Assigning over a stream closes the folder it listed before.
    sys::Verzeichnis c = liste(tmp.pfad());
    int alt = c.fd();
    c = liste(tmp.pfad());
    EXPECT_FALSE(offen(alt));
    EXPECT_TRUE(offen(c.fd()));
}

TEST(Verzeichnis, AFolderItCannotListIsClosedAndTheRefusalKeepsItsNumber) {
    test::Heim tmp;
    std::ofstream(tmp.pfad() / "datei") << "x";
    sys::Handle h(::open((tmp.pfad() / "datei").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(h);
    int fd = h.fd();
    auto v = sys::Verzeichnis::oeffnen(std::move(h));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.os(), ENOTDIR);
    EXPECT_FALSE(offen(fd));
}

}  // namespace
