// SPDX-License-Identifier: MIT
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "TestSupport.h"

// Runs a program with pipes on its standard streams and gives its output to the caller line by
// line. Start forks and launches a reader thread, which moves output into buffers under FMutex;
// ReadLine and TryReadLine cut lines from there, and FArrived wakes those who wait. Running reaps
// the child and fixes its exit status, so Wait, Kill and the destructor go through it. The process
// id, input pipe and exit status have no lock, so one thread should drive an object.
extern char** environ;

namespace zorvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Resets the descriptor to -1, so a second call does nothing and cannot close a number reused
// since.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string FindInPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // With PATH "/a:/b", 5 characters long, start goes 0, 3, 6, and 6 ends the loop.
        start = end + 1;
    }
    return name;
}

// Inherited entries named in Unset or Env are left out before Env is appended, so with "A=2" in
// Env an inherited "A=1" disappears instead of standing beside it. A name in both lists ends up
// set.
std::vector<std::string> ChildEnvironment(const TChildOptions& options) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = nameOf(entry);
        bool dropped = false;
        for (const auto& u : options.Unset) dropped = dropped || u == name;
        for (const auto& o : options.Env) dropped = dropped || nameOf(o) == name;
        if (!dropped) env.push_back(entry);
    }
    for (const auto& o : options.Env) env.push_back(o);
    return env;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// null at the end is how execve finds the end of the list.
std::vector<char*> CPointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

std::string BuiltProgram(const std::string& relPath) {
    const char* dir = std::getenv("ZORVEL_BUILD_DIR");
    if (!dir || !*dir) return relPath;
    return std::string(dir) + "/" + relPath;
}

TChildProcess::~TChildProcess() {
    if (FPid > 0 && Running()) {
        ::kill(FPid, SIGKILL);
        Wait(5000);
    }
    // Needed even when the child ended by itself: destroying a thread that was not joined
    // terminates the test program.
    StopReader();
    CloseFd(FInFd);
}

// The byte wakes the reader out of poll. A reader that has already finished has closed its end, so
// the write then fails with EPIPE; Start ignores SIGPIPE before it creates the first reader, which
// keeps this harmless.
void TChildProcess::StopReader() {
    if (FStopFd >= 0) {
        char stop = 1;
        [[maybe_unused]] ssize_t n = ::write(FStopFd, &stop, 1);
    }
    if (FReader.joinable()) FReader.join();
    CloseFd(FStopFd);
}

bool TChildProcess::Start(const std::vector<std::string>& argv, const TChildOptions& options) {
    if (argv.empty() || (FPid > 0 && Running())) return false;
    // A reader that has finished is still joinable, and assigning a new thread over it would
    // terminate the program.
    StopReader();
    // A child that exits while we write its input must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);

    int in[2], out[2], stop[2], err[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children the test starts; a stray copy of a
    // write end would keep the reader from seeing the end of output.
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return false;
    }
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return false;
    }
    // If this pipe fails, the child still starts and writes to the test's own standard error.
    if (options.CaptureStderr && ::pipe2(err, O_CLOEXEC) != 0) err[0] = err[1] = -1;

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed (the test may have threads).
    std::string path = FindInPath(argv[0]);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = ChildEnvironment(options);
    std::vector<char*> cargs = CPointers(args);
    std::vector<char*> cenv = CPointers(env);
    pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only what happens after prctl. A parent that died between fork
        // and prctl shows here as a changed parent id.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (err[1] >= 0) ::dup2(err[1], 2);
        ::close_range(3, ~0U, 0);
        ::execve(path.c_str(), cargs.data(), cenv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (err[1] >= 0) ::close(err[1]);
    if (pid < 0) {
        ::close(in[1]), ::close(out[0]), ::close(stop[0]), ::close(stop[1]);
        if (err[0] >= 0) ::close(err[0]);
        return false;
    }
    // The last child's exit status and lines are replaced only from here on, so they survive a
    // failed start.
    CloseFd(FInFd);
    FPid = pid;
    FInFd = in[1];
    FExitStatus = -1;
    FLines.clear();
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FOutBuf.clear();
        FErrBuf.clear();
        FOutEnded = false;
        FReaderDone = false;
    }
    FStopFd = stop[1];
    // The reader owns these three descriptors from now on and closes them itself.
    FReader = std::thread(&TChildProcess::ReadOutput, this, out[0], err[0], stop[0]);
    return true;
}

void TChildProcess::ReadOutput(int outFd, int errFd, int stopFd) {
    char chunk[16384];
    while (outFd >= 0 || errFd >= 0) {
        // poll skips negative descriptors, so a pipe that has ended or was not captured keeps its
        // slot without waking the loop.
        pollfd p[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[2].revents) break;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? outFd : errFd;
            if (fd < 0 || !p[i].revents) continue;
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard<std::mutex> lock(FMutex);
            if (n > 0) {
                (i == 0 ? FOutBuf : FErrBuf).append(chunk, static_cast<size_t>(n));
            } else {
                // fd refers to outFd or errFd, so this also sets that parameter to -1; once both
                // are, the outer loop ends.
                CloseFd(fd);
                if (i == 0) FOutEnded = true;
            }
        }
        FArrived.notify_all();
    }
    CloseFd(outFd);
    CloseFd(errFd);
    ::close(stopFd);
    {
        std::lock_guard<std::mutex> lock(FMutex);
        // Set on a stop or a poll error too, so that a waiting ReadLine returns at once instead of
        // using up its budget.
        FOutEnded = true;
        FReaderDone = true;
    }
    FArrived.notify_all();
}

bool TChildProcess::TakeLine(std::string& line) {
    size_t nl = FOutBuf.find('\n');
    if (nl == std::string::npos) {
        // Output ended without a final newline: the rest still counts as a line.
        if (!FOutEnded || FOutBuf.empty()) return false;
        nl = FOutBuf.size();
    }
    line = FOutBuf.substr(0, nl);
    // From "ab\ncd" this takes "ab" and erases 3 characters, leaving "cd". An unfinished last line
    // has no newline to skip.
    FOutBuf.erase(0, nl < FOutBuf.size() ? nl + 1 : nl);
    FLines.push_back(line);
    return true;
}

bool TChildProcess::TryReadLine(std::string& line) {
    std::lock_guard<std::mutex> lock(FMutex);
    return TakeLine(line);
}

bool TChildProcess::ReadLine(std::string& line, int budgetMs) {
    std::unique_lock<std::mutex> lock(FMutex);
    FArrived.wait_for(lock, std::chrono::milliseconds(budgetMs > 0 ? budgetMs : 0),
                      [&] { return FOutBuf.find('\n') != std::string::npos || FOutEnded; });
    return TakeLine(line);
}

bool TChildProcess::AtEnd() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FOutEnded && FOutBuf.empty();
}

bool TChildProcess::WaitForLine(const std::function<bool(const std::string&)>& pred,
                                std::string* line, int budgetMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    std::string l;
    // With no time left, ReadLine still gives lines already buffered, so those are tested before
    // giving up.
    while (ReadLine(l, MsLeft(deadline))) {
        if (pred(l)) {
            if (line) *line = l;
            return true;
        }
    }
    return false;
}

bool TChildProcess::Write(const std::string& data) {
    size_t done = 0;
    while (FInFd >= 0 && done < data.size()) {
        // The pipe may take only part of the data, so the rest is sent in further rounds; this
        // blocks while the pipe is full.
        ssize_t n = ::write(FInFd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return FInFd >= 0;
}

void TChildProcess::CloseStdin() {
    CloseFd(FInFd);
}

const std::string& TChildProcess::Stderr() {
    std::lock_guard<std::mutex> lock(FMutex);
    // The reader may append to FErrBuf at any moment, so the caller gets a copy, which the next
    // call overwrites.
    FErrCopy = FErrBuf;
    return FErrCopy;
}

void TChildProcess::Kill(int sig) {
    // Running reaps a child that has exited, so the signal cannot go to a process that got its id
    // later.
    if (FPid > 0 && Running()) ::kill(FPid, sig);
}

bool TChildProcess::Running() {
    if (FPid <= 0 || FExitStatus >= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(FPid, &status, WNOHANG);
    if (r == 0) return true;
    // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137.
    if (r == FPid)
        FExitStatus = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    else
        FExitStatus = 255;
    return false;
}

int TChildProcess::Wait(int budgetMs) {
    if (FPid <= 0) return -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    // Poll briefly rather than block in waitpid, so the budget holds.
    while (Running()) {
        if (MsLeft(deadline) == 0) return -1;
        ::usleep(2000);
    }
    // The pipes end a moment after the child: let the reader take the rest,
    // so that Stderr() and the lines read next are complete. A descendant
    // still holding them open only costs the budget, not the exit code.
    std::unique_lock<std::mutex> lock(FMutex);
    FArrived.wait_for(lock, std::chrono::milliseconds(MsLeft(deadline)),
                      [&] { return FReaderDone; });
    return FExitStatus;
}

} // namespace zorvel::test
