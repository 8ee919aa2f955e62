// SPDX-License-Identifier: MIT
#pragma once
// What both desktop benchmarks share: each window runs in a child process of
// the benchmark itself, started again with --child KIND, which prints
// "painted" on its first frame.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zorvel::app::bench {

inline long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct TChild {
    pid_t Pid = -1;
    FILE* Out = nullptr;
};

inline TChild Spawn(const char* self, const char* kind) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    TChild c;
    c.Pid = fork();
    if (c.Pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(self, self, "--child", kind, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    c.Out = fdopen(fds[0], "r");
    return c;
}

inline void Stop(TChild& c) {
    kill(c.Pid, SIGTERM);
    waitpid(c.Pid, nullptr, 0);
    fclose(c.Out);
}

inline bool WaitPainted(TChild& c) {
    char line[64];
    while (std::fgets(line, sizeof line, c.Out))
        if (std::strncmp(line, "painted", 7) == 0) return true;
    return false;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace zorvel::app::bench
