// Bodies that wait in a file reach the writers as that file: every writer
// copies from its descriptor and never reads the bytes into memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

#include "support/ordner_fixture.h"

namespace {

namespace fs = std::filesystem;

// The bytes lie only in the file; reading them through bytes() is counted.
class Dateikoerper final : public aufruf::Bytehalter {
public:
    Dateikoerper(int fd, std::uint64_t groesse) : fd_(fd), groesse_(groesse) {}
    ~Dateikoerper() override { close(fd_); }
    std::string_view bytes() const override {
        ++gelesen;
        return {};
    }
    int fd() const override { return fd_; }
    std::uint64_t groesse() const override { return groesse_; }
    mutable std::atomic<int> gelesen{0};

private:
    int fd_;
    std::uint64_t groesse_;
};

using test::lesen;

// Bytes no shift leaves equal, over several slices of the copy.
std::string muster(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + (i >> 11)) & 255);
    return s;
}

struct KoerperAusDatei : test::OffenerOrdner {
    // A memfd lies on another file system than the home: the kernel copy is
    // refused there and the slices take over. A file in the home is copied by the kernel.
    int quelle(bool anderes_dateisystem, std::string const& inhalt) {
        int fd = anderes_dateisystem ? memfd_create("koerper", MFD_CLOEXEC)
                                     : open(heim.pfad().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, inhalt.data(), inhalt.size(), 0), static_cast<ssize_t>(inhalt.size()));
        return fd;
    }
};

TEST_F(KoerperAusDatei, EveryWriterCopiesFromTheFile) {
    std::string const inhalt = muster((3u << 20) + 12345);
    fs::path gespeichert = heim.dokumente() / "gespeichert.bin";
    struct Fall {
        char const* befehl;
        bool anderes_dateisystem;
        std::uint64_t groesse;  // what the body claims
        fs::path ziel;
        std::string erwartet;  // the file's content, or part of the refusal
    };
    std::vector<Fall> const faelle = {
        {"ordner_schreiben", false, inhalt.size(), wurzel / "a.bin", inhalt},
        {"ordner_schreiben", true, inhalt.size(), wurzel / "b.bin", inhalt},
        {"ordner_schreiben", false, 0, wurzel / "leer.bin", ""},
        {"ordner_schreiben", false, inhalt.size() + 1, wurzel / "kurz.bin", "(os error 5)"},
        {"ordner_schreiben", true, inhalt.size() + 1, wurzel / "kurz2.bin", "(os error 5)"},
        {"datei_speichern", false, inhalt.size(), gespeichert, inhalt},
        {"datei_speichern", true, inhalt.size(), gespeichert, inhalt},
        {"datei_oeffnen", false, inhalt.size(), heim.cache() / "Oeffnen" / "geoeffnet.pdf", inhalt},
    };
    fs::create_directories(heim.dokumente());
    for (auto const& f : faelle) {
        SCOPED_TRACE(std::string(f.befehl) + " " + f.ziel.filename().string() +
                     (f.anderes_dateisystem ? " (memfd)" : ""));
        auto halter = std::make_shared<Dateikoerper>(quelle(f.anderes_dateisystem, inhalt), f.groesse);
        aufruf::Aufruf a;
        a.name = f.befehl;
        a.roh = aufruf::Koerper(std::shared_ptr<aufruf::Bytehalter const>(halter));
        if (a.name == "ordner_schreiben")
            a.kopf["x-lorvo-pfad"] = f.ziel.filename().string();
        else
            a.kopf["x-lorvo-name"] = f.ziel.filename().string();
        if (a.name == "datei_speichern") app.dialog_antwort({f.ziel, std::nullopt});
        auto antwort = app.rufen(std::move(a));
        if (f.erwartet.rfind("(os error", 0) == 0) {
            EXPECT_NE(test::als_ablehnung(antwort).find(f.erwartet), std::string::npos);
            EXPECT_FALSE(fs::exists(f.ziel));
        } else {
            test::als_json(antwort);
            EXPECT_TRUE(lesen(f.ziel) == f.erwartet);
        }
        EXPECT_EQ(halter->gelesen.load(), 0);
    }
    // Nothing but the written files is left beside them.
    std::vector<std::string> namen;
    for (auto const& e : fs::directory_iterator(wurzel)) namen.push_back(e.path().filename().string());
    std::sort(namen.begin(), namen.end());
    EXPECT_EQ(namen, (std::vector<std::string>{".lorvo-ordner.json", "a.bin", "b.bin", "leer.bin"}));
}

}  // namespace
