// Temporary files left by host writers that were killed: the start-up removes
// those of this user whose writer process is gone, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ordner_fixture.h"

namespace {

namespace fs = std::filesystem;

using Aufraeumen = test::FrischesKonto;

pid_t toter_prozess() {
    pid_t kind = fork();
    if (kind == 0) _exit(0);
    int status = 0;
    waitpid(kind, &status, 0);
    return kind;
}

TEST_F(Aufraeumen, StartRemovesTemporaryFilesOfDeadWritersOnly) {
    std::string const tot = std::to_string(toter_prozess());
    std::string const lebt = std::to_string(getpid());
    ASSERT_NE(kill(std::stoi(tot), 0), 0);
    struct Fall {
        fs::path ordner;
        std::string name;
        bool bleibt;
    } faelle[] = {
        {heim.konfig(), ".lorvo-tmp-" + tot + "-0", false},
        {heim.konfig(), ".lorvo-tmp-" + tot + "-17", false},
        {heim.daten(), ".lorvo-tmp-" + tot + "-3", false},
        {heim.konfig(), ".lorvo-tmp-" + lebt + "-5", true},
        {heim.daten(), ".lorvo-tmp-" + lebt + "-6", true},
        {heim.konfig(), ".lorvo-tmp-" + tot + "-1.bak", true},
        {heim.konfig(), ".lorvo-tmp-" + tot, true},
        {heim.konfig(), ".lorvo-tmp-" + tot + "-", true},
        {heim.konfig(), ".lorvo-tmp--" + tot + "-1", true},
        {heim.konfig(), ".lorvo-tmp-x" + tot + "-1", true},
        {heim.konfig(), "lorvo-tmp-" + tot + "-1", true},
        {heim.daten(), ".lorvo-tmp-" + tot + "-1-2", true},
        {heim.daten(), "notiz.md", true},
    };
    for (auto const& f : faelle) test::schreiben(f.ordner / f.name, "halb");
    // A folder of that name and a dead writer's file in a folder below are not the host's.
    fs::create_directories(heim.konfig() / (".lorvo-tmp-" + tot + "-8"));
    test::schreiben(heim.konfig() / "unter" / (".lorvo-tmp-" + tot + "-9"), "halb");
    // Another user's file with a dead pid.
    fs::path fremd = heim.daten() / (".lorvo-tmp-" + tot + "-4");
    test::schreiben(fremd, "halb");
    bool fremd_da = chown(fremd.c_str(), getuid() + 4242, getgid()) == 0;

    starten();

    for (auto const& f : faelle) EXPECT_EQ(fs::exists(f.ordner / f.name), f.bleibt) << f.ordner / f.name;
    EXPECT_TRUE(fs::is_directory(heim.konfig() / (".lorvo-tmp-" + tot + "-8")));
    EXPECT_TRUE(fs::exists(heim.konfig() / "unter" / (".lorvo-tmp-" + tot + "-9")));
    if (fremd_da) {
        EXPECT_TRUE(fs::exists(fremd));
    }
}

}  // namespace
