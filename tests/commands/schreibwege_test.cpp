// Every writer of the host puts a file in place so that a crash leaves the old
// content or the new one: the temporary file is flushed before its name is
// changed to the target's, and the folder after. Seen from outside, in the
// system calls of a helper (tests/werkzeug/schreiber.cpp) run under strace, so
// the test holds whichever way the writers are built inside.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/prozess.h"
#include "support/testschale.h"

namespace {

namespace fs = std::filesystem;

// One system call as strace saw it, joined where another thread cut it in two.
struct Ruf {
    std::string text;          // "name(arguments) = result"
    std::size_t anfang, ende;  // line numbers of its start and its end
};

std::vector<Ruf> rufe_lesen(fs::path const& protokoll) {
    std::vector<Ruf> rufe;
    std::map<std::string, std::pair<std::string, std::size_t>> offen;  // by thread
    std::ifstream in(protokoll);
    std::string zeile;
    static std::regex const fortsetzung(R"(^<\.\.\. \w+ resumed>(.*)$)");
    for (std::size_t nr = 0; std::getline(in, zeile); ++nr) {
        auto leer = zeile.find(' ');
        if (leer == std::string::npos) continue;
        auto text = zeile.find_first_not_of(' ', leer);
        if (text == std::string::npos) continue;
        std::string faden = zeile.substr(0, leer), rest = zeile.substr(text);
        std::smatch m;
        if (auto u = rest.find(" <unfinished ...>"); u != std::string::npos) {
            offen[faden] = {rest.substr(0, u), nr};
        } else if (std::regex_match(rest, m, fortsetzung)) {
            auto it = offen.find(faden);
            if (it == offen.end()) continue;
            rufe.push_back({it->second.first + m[1].str(), it->second.second, nr});
            offen.erase(it);
        } else {
            rufe.push_back({rest, nr, nr});
        }
    }
    return rufe;
}

// The descriptor a call was given first or returned, with the path strace names for it.
struct Fd {
    int nr;
    std::string pfad;
};
std::optional<Fd> erstes_fd(std::string const& text) {
    static std::regex const fd(R"(^\w+\((\d+)<([^>]*)>)");
    std::smatch m;
    if (!std::regex_search(text, m, fd)) return std::nullopt;
    return Fd{std::stoi(m[1]), m[2]};
}
std::optional<Fd> ergebnis_fd(std::string const& text) {
    static std::regex const fd(R"( = (\d+)<([^>]*)>$)");
    std::smatch m;
    if (!std::regex_search(text, m, fd)) return std::nullopt;
    return Fd{std::stoi(m[1]), m[2]};
}
// Paths compared as the kernel names them: strace shows a descriptor's real path.
std::string echt(std::string const& pfad) {
    std::error_code ec;
    auto p = fs::weakly_canonical(pfad, ec);
    return ec ? pfad : p.string();
}
bool gelungen(std::string const& text) { return text.ends_with(" = 0"); }
std::string name_von(std::string const& text) { return text.substr(0, text.find('(')); }

// A successful rename's two paths, whichever call made it.
std::optional<std::pair<std::string, std::string>> umbenennung(std::string const& text) {
    static std::regex const einfach(R"x(^rename\("([^"]*)", "([^"]*)"\) = 0$)x");
    static std::regex const bei(R"x(^renameat2?\(\w+(?:<([^>]*)>)?, "([^"]*)", \w+(?:<([^>]*)>)?, "([^"]*)"(?:, [\w|]+)?\) = 0$)x");
    std::smatch m;
    if (std::regex_match(text, m, einfach)) return std::pair{m[1].str(), m[2].str()};
    if (!std::regex_match(text, m, bei)) return std::nullopt;
    auto voll = [](std::string const& ordner, std::string const& name) {
        return name.starts_with("/") ? name : ordner + "/" + name;
    };
    return std::pair{voll(m[1], m[2]), voll(m[3], m[4])};
}

// What the trace shows for every rename onto `ziel`: empty when all is in order.
std::vector<std::string> befunde(std::vector<Ruf> const& rufe, fs::path const& ziel) {
    std::vector<std::string> falsch;
    std::string const ordner = echt(ziel.parent_path());
    std::size_t gesehen = 0;
    for (std::size_t u = 0; u < rufe.size(); ++u) {
        auto paar = umbenennung(rufe[u].text);
        if (!paar || echt(paar->second) != echt(ziel)) continue;
        ++gesehen;
        std::string const temp = echt(paar->first);
        // The temporary: made exclusively in the target's folder.
        std::optional<std::size_t> angelegt;
        for (std::size_t i = 0; i < rufe.size(); ++i) {
            auto const& t = rufe[i].text;
            if (rufe[i].ende >= rufe[u].anfang || !t.starts_with("open")) continue;
            auto fd = ergebnis_fd(t);
            if (fd && echt(fd->pfad) == temp && t.find("O_CREAT") != std::string::npos &&
                t.find("O_EXCL") != std::string::npos)
                angelegt = i;
        }
        if (!angelegt || fs::path(temp).parent_path().string() != ordner) {
            falsch.push_back(temp + " was not made with O_CREAT|O_EXCL in " + ordner);
            continue;
        }
        int fd = ergebnis_fd(rufe[*angelegt].text)->nr;
        // Flushed through that descriptor, still open, before the rename began.
        bool geflusht = false;
        for (std::size_t i = 0; i < rufe.size(); ++i) {
            if (rufe[i].anfang <= rufe[*angelegt].ende || rufe[i].ende >= rufe[u].anfang) continue;
            auto f = erstes_fd(rufe[i].text);
            if (!f || f->nr != fd) continue;
            std::string n = name_von(rufe[i].text);
            if (n == "close") break;
            if ((n == "fsync" || n == "fdatasync") && gelungen(rufe[i].text)) geflusht = true;
        }
        if (!geflusht) falsch.push_back(temp + " was not flushed before its rename onto " + ziel.string());
        // The folder flushed after the rename ended.
        bool ordner_geflusht = false;
        for (auto const& r : rufe) {
            auto f = erstes_fd(r.text);
            if (r.anfang > rufe[u].ende && f && echt(f->pfad) == ordner && name_von(r.text) == "fsync" && gelungen(r.text))
                ordner_geflusht = true;
        }
        if (!ordner_geflusht) falsch.push_back(ordner + " was not flushed after the rename onto " + ziel.string());
    }
    if (gesehen == 0) falsch.push_back("no rename onto " + ziel.string());
    return falsch;
}

using test::ausgabe;

TEST(Schreibwege, EveryWriterFlushesTheFileBeforeItsRenameAndTheFolderAfter) {
    int status = 0;
    ausgabe("strace -qq -e trace=none true 2>&1", status);
    if (status != 0) GTEST_SKIP() << "strace is not installed or cannot trace here (scripts/deps.sh installs it)";
    fs::path const helfer = fs::read_symlink("/proc/self/exe").parent_path() / "lorvo_schreiber";
    ASSERT_TRUE(fs::exists(helfer)) << helfer;

    for (char const* art : {"eigen", "ordner", "speichern", "upload"}) {
        SCOPED_TRACE(art);
        test::Heim heim;
        fs::create_directories(heim.dokumente());
        fs::path const protokoll = heim.pfad() / "strace.txt";
        // The leak check of a sanitizer build stops the world with ptrace, which a traced process cannot.
        std::string ziel = ausgabe("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                                   "strace -f -qq -y -s 4096 -e signal=none "
                                   "-e trace=open,openat,creat,close,fsync,fdatasync,rename,renameat,renameat2 -o '" +
                                       protokoll.string() + "' '" + helfer.string() + "' " + art,
                                   status);
        ASSERT_EQ(status, 0) << ziel;
        ASSERT_TRUE(ziel.ends_with("\n")) << ziel;
        ziel.pop_back();
        auto rufe = rufe_lesen(protokoll);
        EXPECT_EQ(befunde(rufe, ziel), std::vector<std::string>{});
    }
}

}  // namespace
