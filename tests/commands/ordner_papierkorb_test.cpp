// Deleting into the trash through the real command handler: the layout a file
// manager restores from, the refusal where no trash can take an item, and a
// folder swapped for a link to outside while deletes run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/umfang.h"
#include "support/ordner_fixture.h"

namespace {

namespace fs = std::filesystem;
using test::ausgang;
using test::lesen;

std::string dekodieren(std::string const& text) {
    std::string aus;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            aus.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            aus.push_back(text[i]);
        }
    }
    return aus;
}

// A .trashinfo as a file manager reads it: the group line, then key=value lines.
struct Info {
    std::string gruppe, pfad_roh, datum;
};
Info info_lesen(fs::path const& datei) {
    std::istringstream zeilen(lesen(datei));
    Info i;
    std::getline(zeilen, i.gruppe);
    for (std::string z; std::getline(zeilen, z);) {
        if (z.rfind("Path=", 0) == 0) i.pfad_roh = z.substr(5);
        if (z.rfind("DeletionDate=", 0) == 0) i.datum = z.substr(13);
    }
    return i;
}

// The bytes of a file, or "(fehlt)".
std::string inhalt(fs::path const& p) {
    return fs::is_regular_file(p) ? lesen(p) : "(fehlt)";
}

struct Papierkorb : test::OffenerOrdner {
    fs::path korb() const { return heim.pfad() / ".local/share/Trash"; }
    // The trashed item recorded with this original path, by its trash name.
    std::optional<std::string> gefunden(fs::path const& original) const {
        for (auto& e : fs::directory_iterator(korb() / "info")) {
            if (dekodieren(info_lesen(e.path()).pfad_roh) == original.string())
                return e.path().stem().string();
        }
        return std::nullopt;
    }
};

TEST_F(Papierkorb, TrashedItemsCarryWhatAFileManagerRestoresFrom) {
    test::schreiben(wurzel / "Kurs/Blatt 1.md", "eins");
    test::schreiben(wurzel / "Kurs/Grüße 100%.txt", "grüße");
    test::schreiben(wurzel / "Blatt 1.md", "oben");
    test::schreiben(wurzel / "Alt/Blatt 1.md", "alt");
    time_t vorher = time(nullptr);
    EXPECT_EQ(ausgang(rufen("ordner_loeschen", {{"path", "Kurs/Blatt 1.md"}})), "ok");
    EXPECT_EQ(ausgang(rufen("ordner_loeschen", {{"path", "Kurs/Grüße 100%.txt"}})), "ok");
    EXPECT_EQ(ausgang(rufen("ordner_loeschen", {{"path", "Blatt 1.md"}})), "ok");  // the same name again
    EXPECT_EQ(test::als_json(rufen("ordner_rmdir", {{"path", "Alt"}, {"recursive", true}})), "papierkorb");
    time_t nachher = time(nullptr);

    struct Erwartet {
        fs::path original;
        std::string inhalt;  // of the file, or of the folder's "Blatt 1.md"
        bool ordner;
    } erwartet[] = {
        {wurzel / "Kurs/Blatt 1.md", "eins", false},
        {wurzel / "Kurs/Grüße 100%.txt", "grüße", false},
        {wurzel / "Blatt 1.md", "oben", false},
        {wurzel / "Alt", "alt", true},
    };
    std::set<std::string> namen;
    for (auto const& e : erwartet) {
        SCOPED_TRACE(e.original);
        EXPECT_FALSE(fs::exists(e.original));
        auto name = gefunden(e.original);
        ASSERT_TRUE(name) << "no .trashinfo names it";
        namen.insert(*name);
        auto info = info_lesen(korb() / "info" / (*name + ".trashinfo"));
        EXPECT_EQ(info.gruppe, "[Trash Info]");
        // Percent-encoded: nothing but visible ASCII, no space, no raw "%" left.
        EXPECT_TRUE(std::regex_match(info.pfad_roh, std::regex("(/|[A-Za-z0-9._~-]|%[0-9A-F]{2})+")))
            << info.pfad_roh;
        ASSERT_TRUE(std::regex_match(info.datum, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
            << info.datum;
        std::tm tm{};
        ASSERT_TRUE(strptime(info.datum.c_str(), "%Y-%m-%dT%H:%M:%S", &tm));
        tm.tm_isdst = -1;  // local time
        time_t wann = mktime(&tm);
        EXPECT_GE(wann, vorher - 1);
        EXPECT_LE(wann, nachher + 1);
        fs::path drin = korb() / "files" / *name;
        EXPECT_EQ(fs::is_directory(drin), e.ordner);
        EXPECT_EQ(lesen(e.ordner ? drin / "Blatt 1.md" : drin), e.inhalt);
    }
    EXPECT_EQ(namen.size(), 4u);
    // Every item in files/ has its info, and nothing else lies there.
    std::size_t dateien = 0;
    for (auto& e : fs::directory_iterator(korb() / "files")) {
        ++dateien;
        EXPECT_TRUE(fs::exists(korb() / "info" / (e.path().filename().string() + ".trashinfo"))) << e.path();
    }
    EXPECT_EQ(dateien, 4u);
}

// Where the trash of the item's file system cannot be made, nothing moves.
TEST_F(Papierkorb, NoTrashForTheItemLeavesItWhereItIs) {
    test::schreiben(heim.pfad() / "keinordner", "eine Datei");
    setenv("XDG_DATA_HOME", (heim.pfad() / "keinordner/share").c_str(), 1);
    test::schreiben(wurzel / "a.txt", "a");
    test::schreiben(wurzel / "o/b.txt", "b");
    auto text = ausgang(rufen("ordner_loeschen", {{"path", "a.txt"}}));
    EXPECT_EQ(text.rfind("Papierkorb: ", 0), 0u) << text;
    EXPECT_GT(text.size(), 12u);
    text = ausgang(rufen("ordner_rmdir", {{"path", "o"}, {"recursive", true}}));
    EXPECT_EQ(text.rfind("Papierkorb: ", 0), 0u) << text;
    EXPECT_EQ(lesen(wurzel / "a.txt"), "a");
    EXPECT_EQ(lesen(wurzel / "o/b.txt"), "b");
    EXPECT_FALSE(fs::exists(korb()));
}

// An item reached through a link inside the open folder is recorded where it
// really lies, so restoring puts it back there and not behind the link.
TEST_F(Papierkorb, TheRecordedPathIsWhereTheItemReallyLies) {
    test::schreiben(wurzel / "deep/er/x.txt", "x");
    test::schreiben(wurzel / "deep/er/o/y.txt", "y");
    fs::create_directory_symlink("deep/er", wurzel / "lnk");
    ASSERT_EQ(ausgang(rufen("ordner_loeschen", {{"path", "lnk/x.txt"}})), "ok");
    ASSERT_EQ(ausgang(rufen("ordner_rmdir", {{"path", "lnk/o"}, {"recursive", true}})), "ok");
    EXPECT_TRUE(gefunden(fs::path(wurzel) / "deep/er/x.txt")) << "no entry for the real path";
    EXPECT_TRUE(gefunden(fs::path(wurzel) / "deep/er/o"));
    EXPECT_FALSE(gefunden(fs::path(wurzel) / "lnk/x.txt"));
}

// Each part of the home trash must be this user's and closed to everyone
// else; one that is not is refused as it is (never repaired) and the item stays.
TEST_F(Papierkorb, ATrashFolderOthersCanReachOrOwnIsRefused) {
    struct Fall {
        char const* teil;  // below the trash; "" for the trash itself
        unsigned modus;
        bool fremd;  // another user owns it
        bool geht;
    } faelle[] = {
        {"", 0700, false, true},  {"", 0777, false, false},      {"", 0750, false, false},
        {"", 0701, false, false}, {"files", 0705, false, false}, {"info", 0770, false, false},
        {"", 0700, true, false},  {"info", 0700, true, false},   {"files", 0500 | 0200, false, true},
    };
    bool als_root = geteuid() == 0;
    for (auto const& f : faelle) {
        SCOPED_TRACE(std::string("'") + f.teil + "' " + std::to_string(f.modus) + (f.fremd ? " fremd" : ""));
        if (f.fremd && !als_root) continue;  // only root can give a folder away
        fs::remove_all(korb());
        for (auto t : {"files", "info"}) fs::create_directories(korb() / t);
        for (auto t : {"", "files", "info"}) ASSERT_EQ(chmod((korb() / t).c_str(), 0700), 0);
        fs::path ort = *f.teil ? korb() / f.teil : korb();
        ASSERT_EQ(chmod(ort.c_str(), f.modus), 0);
        if (f.fremd) {
            ASSERT_EQ(chown(ort.c_str(), getuid() + 4242, getgid()), 0);
        }
        test::schreiben(wurzel / "a.txt", "a");
        auto text = ausgang(rufen("ordner_loeschen", {{"path", "a.txt"}}));
        if (f.geht) {
            EXPECT_EQ(text, "ok");
            EXPECT_FALSE(fs::exists(wurzel / "a.txt"));
            continue;
        }
        EXPECT_EQ(text.rfind("Papierkorb: ", 0), 0u) << text;
        EXPECT_NE(text.find(fs::canonical(ort).string()), std::string::npos) << text;
        EXPECT_EQ(lesen(wurzel / "a.txt"), "a");
        EXPECT_EQ(test::rechte(ort) & 07777, f.modus) << "the folder was changed";
        EXPECT_TRUE(fs::is_empty(korb() / "files"));
        EXPECT_TRUE(fs::is_empty(korb() / "info"));
    }
}

// The test HOME in memory where there is a tmpfs for it: a hundred thousand
// creates and renames on a disk take a minute, in memory seconds.
struct HeimImSpeicher {
    std::optional<std::string> alt;
    HeimImSpeicher() {
        if (char const* t = std::getenv("TMPDIR")) alt = t;
        if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    }
    ~HeimImSpeicher() {
        if (alt)
            setenv("TMPDIR", alt->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};
struct Tausch : HeimImSpeicher, Papierkorb {};

// One thread keeps swapping the folder "sub" with a link to a folder outside
// that holds the same names, while commands delete and recursively remove
// inside it. Only inside items may ever reach the trash.
TEST_F(Tausch, SwappingTheParentForALinkNeverTrashesOutside) {
    test::schreiben(draussen / "opfer.txt", "draussen");
    test::schreiben(draussen / "kram/x", "draussen");
    fs::create_directories(wurzel / "sub");
    fs::create_directory_symlink(draussen, wurzel / "subl");
    // Held open: the inside folder is the same inode wherever the swap puts it.
    int innen = open((wurzel / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int aussen = open(draussen.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(innen, 0);
    ASSERT_GE(aussen, 0);
    // Made again, through the held handle, once a command took them.
    std::atomic<bool> opfer_weg{true}, kram_weg{true};
    auto auffuellen = [&] {
        int f = opfer_weg.exchange(false)
                    ? openat(innen, "opfer.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                    : -1;
        if (f >= 0) {
            (void)!write(f, "innen", 5);
            close(f);
        }
        if (!kram_weg.exchange(false)) return;
        mkdirat(innen, "kram", 0755);
        int k = openat(innen, "kram", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (k >= 0) {
            f = openat(k, "x", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (f >= 0) {
                (void)!write(f, "innen", 5);
                close(f);
            }
            close(k);
        }
    };
    auto draussen_heil = [&] {
        struct stat st;
        return fstatat(aussen, "opfer.txt", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               fstatat(aussen, "kram/x", &st, AT_SYMLINK_NOFOLLOW) == 0;
    };

    std::atomic<bool> ende{false};
    std::atomic<long> tausch{0}, versuche{0}, weg{0};
    std::thread tauscher([&] {
        while (!ende) {
            if (renameat2(AT_FDCWD, (wurzel / "sub").c_str(), AT_FDCWD, (wurzel / "subl").c_str(),
                          RENAME_EXCHANGE) == 0)
                ++tausch;
        }
    });
    long const ziel = test::runden(100'000);
    std::vector<std::thread> befehle;
    for (int t = 0; t < 8; ++t) {
        befehle.emplace_back([&] {
            while (!ende && versuche < ziel) {
                auffuellen();
                if (ausgang(rufen("ordner_loeschen", {{"path", "sub/opfer.txt"}})) == "ok") {
                    ++weg;
                    opfer_weg = true;
                }
                auto r = rufen("ordner_rmdir", {{"path", "sub/kram"}, {"recursive", true}});
                if (ausgang(r) == "ok") {
                    weg += test::als_json(r) == "papierkorb";
                    kram_weg = true;
                }
                versuche += 2;
                if (!draussen_heil()) ende = true;
            }
        });
    }
    for (auto& b : befehle) b.join();
    ende = true;
    tauscher.join();
    close(innen);
    close(aussen);

    EXPECT_GE(versuche.load(), ziel);
    EXPECT_GT(tausch.load(), 100);
    EXPECT_GT(weg.load(), 100) << "the race must also let deletes through";
    EXPECT_EQ(inhalt(draussen / "opfer.txt"), "draussen");
    EXPECT_EQ(inhalt(draussen / "kram/x"), "draussen");
    // Each item that went holds the inside bytes (or none yet, when a delete
    // came between the test's create and write); none holds the outside ones.
    long im_korb = 0, aus_draussen = 0, aus_innen = 0;
    for (auto& e : fs::directory_iterator(korb() / "files")) {
        ++im_korb;
        std::string bytes = inhalt(fs::is_directory(e.path()) ? e.path() / "x" : e.path());
        aus_draussen += bytes == "draussen";
        aus_innen += bytes == "innen";
    }
    EXPECT_EQ(aus_draussen, 0);
    EXPECT_EQ(im_korb, weg.load());
    EXPECT_GT(aus_innen, 100);
    EXPECT_EQ(std::distance(fs::directory_iterator(korb() / "info"), fs::directory_iterator()), im_korb);
    fs::remove(fs::is_symlink(wurzel / "sub") ? wurzel / "sub" : wurzel / "subl");
}

}  // namespace
