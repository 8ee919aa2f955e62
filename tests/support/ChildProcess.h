// SPDX-License-Identifier: MIT
// A program started as a child process for end-to-end tests: its standard
// input is a pipe the test writes, its standard output is read line by line.
//
// Typical use:
//   TChildProcess server;
//   ASSERT_TRUE(server.Start({BuiltProgram("tools/testserver/zorvel-testserver"),
//                             "--login-port", "0", "--main-port", "0"}));
//   std::string line;
//   ASSERT_TRUE(server.WaitForLine([](const std::string& l) {
//       return l.find("\"listening\"") != std::string::npos; }, &line));
//   server.WriteLine("quit");
//
// Every wait takes a real-time budget that only guards against a hung test.
// The child's output is taken in by a reader thread as it comes, so a child
// that writes much while the test does something else never blocks on a full
// pipe. A child still running when the object is destroyed is killed
// (SIGKILL) and reaped; it also gets SIGKILL if the test process itself dies
// first, so no test leaves servers behind.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvel::test {

// $ZORVEL_BUILD_DIR/relPath (ctest sets the variable); relPath alone when it
// is not set, so a test run by hand from the build directory still works.
std::string BuiltProgram(const std::string& relPath);

struct TChildOptions {
    // Variables added to (or replacing those of) the test's environment, "NAME=VALUE".
    std::vector<std::string> Env;
    // Variables removed from the child's environment, by name.
    std::vector<std::string> Unset;
    // Keep the child's standard error in a pipe (read it with Stderr()) instead
    // of letting it through to the test's own standard error.
    bool CaptureStderr = false;
};

class TChildProcess {
public:
    TChildProcess() = default;
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts argv[0] (a path; PATH is searched when it holds no '/') with the
    // rest as arguments. False when the program cannot be started, or when a
    // child is already running.
    bool Start(const std::vector<std::string>& argv, const TChildOptions& options = {});

    // The next complete line of standard output, without its newline.
    // ReadLine waits up to budgetMs; TryReadLine only takes what has already
    // arrived (for tests that pump their own event loop meanwhile). Both give
    // false at the end of output or when nothing complete is there.
    bool ReadLine(std::string& line, int budgetMs = 10000);
    bool TryReadLine(std::string& line);
    // Reads lines until one satisfies pred; that line goes to *line. Every
    // line read, matching or not, is kept in Lines().
    bool WaitForLine(const std::function<bool(const std::string&)>& pred,
                     std::string* line = nullptr, int budgetMs = 10000);
    // Every line read so far, in order.
    const std::vector<std::string>& Lines() const { return FLines; }
    // True once standard output has ended (the child closed it or exited)
    // and every line of it has been read.
    bool AtEnd();

    // Writes to the child's standard input; false when it is closed.
    bool Write(const std::string& data);
    bool WriteLine(const std::string& line) { return Write(line + "\n"); }
    void CloseStdin();

    // What the child wrote to standard error so far (CaptureStderr only).
    const std::string& Stderr();

    // Sends a signal (default SIGTERM) to a running child.
    void Kill(int sig = 15);
    // Waits for the child to exit: its exit code, 128 + the signal number when
    // a signal ended it, or -1 when the budget ran out or no child ran. Within
    // the same budget it also waits until all the child wrote has been taken
    // in, so Stderr() and ReadLine() right after it see everything.
    int Wait(int budgetMs = 10000);
    bool Running();
    pid_t Pid() const { return FPid; }

private:
    void ReadOutput(int outFd, int errFd, int stopFd);
    void StopReader();
    // With FMutex held.
    bool TakeLine(std::string& line);

    pid_t FPid = -1;
    int FInFd = -1;
    int FExitStatus = -1;
    std::vector<std::string> FLines;

    std::thread FReader;
    int FStopFd = -1; // written to end the reader
    std::mutex FMutex;
    std::condition_variable FArrived;
    std::string FOutBuf; // guarded by FMutex, as are the four below
    std::string FErrBuf;
    std::string FErrCopy; // what Stderr() last handed out
    bool FOutEnded = false;
    bool FReaderDone = false; // both pipes ended (or the reader was stopped)
};

} // namespace zorvel::test
