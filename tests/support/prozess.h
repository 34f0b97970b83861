#pragma once
// Other programs a test runs: bindfs, strace, unshare and the like.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace test {

// Runs a program and answers its exit status, -1 when it could not start.
inline int ausfuehren(std::vector<std::string> argumente) {
    std::vector<char*> argv;
    for (auto& a : argumente) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The standard output of a shell command; `status` is pclose's, -1 when it
// could not start.
inline std::string ausgabe(std::string const& befehl, int& status) {
    std::string aus;
    FILE* p = ::popen(befehl.c_str(), "r");
    if (!p) {
        status = -1;
        return aus;
    }
    char puffer[4096];
    while (std::size_t n = std::fread(puffer, 1, sizeof puffer, p)) aus.append(puffer, n);
    status = ::pclose(p);
    return aus;
}

}  // namespace test
