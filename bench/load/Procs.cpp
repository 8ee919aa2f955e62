// SPDX-License-Identifier: MIT
#include "Procs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zorvel::load {

namespace {

// Splits a run over forked processes, each tied to the parent by three pipes. A child reports on
// one pipe that its clients exist and waits on the second; the parent releases the children only
// after it has heard from each one or seen it end. It then reads each child's output from the
// third pipe, reaps the child, and folds the JSON lines into one. SplitRun returns in the parent
// and in the children alike, and its result tells them apart.
struct TChild {
    pid_t Pid = -1;
    int Ready = -1; // read end: one byte once its clients exist
    int Go = -1;    // write end: one byte starts its logins
    int Out = -1;   // read end of its standard output
    std::string Line;
};

// The number after "name": in a JSON line of a child, 0 when absent.
double Field(const std::string& line, const char* name) {
    // The quotes and the colon make the whole key match, so "clients" is not found inside a longer
    // name. strtod stops at the comma or brace after the number.
    const std::string key = std::string("\"") + name + "\":";
    size_t at = line.find(key);
    return at == std::string::npos ? 0 : std::strtod(line.c_str() + at + key.size(), nullptr);
}

// Returns at end of file, which comes only when the last write end of the pipe is closed, normally
// when the child ends.
std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

// Setting fd to -1 makes a second call on it do nothing.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace

bool SplitRun(uint32_t Procs, uint64_t Clients, TProcShare& Share, int& Status) {
    std::vector<TChild> children(Procs);
    uint64_t first = 0;
    for (uint32_t p = 0; p < Procs; ++p) {
        // The remainder goes to the first processes: 10 clients over 4 give counts 3, 3, 2, 2,
        // with First at 0, 3, 6, 8.
        const uint64_t count = Clients / Procs + (p < Clients % Procs ? 1 : 0);
        int ready[2], go[2], out[2];
        if (pipe(ready) != 0 || pipe(go) != 0 || pipe(out) != 0) {
            std::perror("zorvel-load: pipe");
            std::exit(2);
        }
        // Text still buffered at the fork would be copied into the child and printed a second
        // time.
        std::fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            // Only its own pipes: a parent's end held here would keep the
            // parent from seeing a brother's end.
            for (TChild& c : children) {
                // Entries from p on still hold -1 and are passed over.
                CloseFd(c.Ready);
                CloseFd(c.Go);
                CloseFd(c.Out);
            }
            close(ready[0]);
            close(go[1]);
            close(out[0]);
            dup2(out[1], 1);
            close(out[1]);
            const int readyFd = ready[1], goFd = go[0];
            Share.Index = p;
            Share.Procs = Procs;
            Share.First = first;
            Share.Count = count;
            // The descriptors are captured by value, since the child calls this after SplitRun and
            // its locals are gone.
            Share.Ready = [readyFd, goFd] {
                char b = 'r';
                if (write(readyFd, &b, 1) != 1) return;
                while (read(goFd, &b, 1) < 0 && errno == EINTR) {
                }
            };
            return true;
        }
        if (pid < 0) {
            std::perror("zorvel-load: fork");
            std::exit(2);
        }
        // The parent gives up its copies of the child's ends; with a write end still open here,
        // reads from Ready and Out would not see the child's end.
        close(ready[1]);
        close(go[0]);
        close(out[1]);
        children[p] = {pid, ready[0], go[1], out[0], {}};
        first += count;
    }
    // Every child has made its clients (or ended): all start at once.
    for (TChild& c : children) {
        char b;
        // A child that ended without reporting gives 0 here, so it does not hold up the others.
        while (read(c.Ready, &b, 1) < 0 && errno == EINTR) {
        }
    }
    for (TChild& c : children) {
        char b = 'g';
        if (write(c.Go, &b, 1) != 1) {
        }
        CloseFd(c.Go);
        CloseFd(c.Ready);
    }
    Status = 0;
    for (TChild& c : children) {
        // Read to the end before waitpid: a child with more output than the pipe holds would block
        // in write while the parent waited for it to exit.
        c.Line = ReadAll(c.Out);
        CloseFd(c.Out);
        while (!c.Line.empty() && c.Line.back() == '\n') c.Line.pop_back();
        int status = 0;
        waitpid(c.Pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Status = 1;
    }

    double clients = 0, loggedIn = 0, failed = 0, hanging = 0, lost = 0, loginS = 0, resident = 0,
           heap = 0, received = 0, perS = 0, destroyMs = 0;
    std::string runs;
    for (const TChild& c : children) {
        const double n = Field(c.Line, "clients");
        clients += n;
        loggedIn += Field(c.Line, "logged_in");
        failed += Field(c.Line, "failed");
        hanging += Field(c.Line, "hanging");
        lost += Field(c.Line, "lost");
        // The processes log in side by side, so the slowest one sets the time, while counts and
        // rates are summed.
        loginS = std::max(loginS, Field(c.Line, "login_s"));
        // Averages are weighted by client count: 3 clients at 100 bytes and 1 at 200 sum to 500,
        // and the division by 4 below gives 125.
        resident += n * Field(c.Line, "resident_bytes_per_client");
        heap += n * Field(c.Line, "heap_bytes_per_client");
        received += Field(c.Line, "messages_received");
        perS += Field(c.Line, "messages_per_s");
        destroyMs = std::max(destroyMs, Field(c.Line, "destroy_ms"));
        // A child that printed nothing becomes null, which keeps the runs array valid JSON.
        runs += (runs.empty() ? "" : ",") + (c.Line.empty() ? std::string("null") : c.Line);
    }
    // Keeps the averages from dividing by zero. With no clients reported, loggedIn is 0 and
    // differs from this 1, so Status ends as 1.
    if (clients < 1) clients = 1;
    std::printf("{\"procs\":%u,\"clients\":%.0f,\"logged_in\":%.0f,\"failed\":%.0f,"
                "\"hanging\":%.0f,\"lost\":%.0f,\"login_s\":%.4f,"
                "\"resident_bytes_per_client\":%.0f,\"heap_bytes_per_client\":%.0f,"
                "\"messages_received\":%.0f,\"messages_per_s\":%.0f,\"destroy_ms\":%.3f,"
                "\"runs\":[%s]}\n",
                Procs, clients, loggedIn, failed, hanging, lost, loginS, resident / clients,
                heap / clients, received, perS, destroyMs, runs.c_str());
    std::fflush(stdout);
    if (loggedIn != clients) Status = 1;
    return false;
}

} // namespace zorvel::load
