// SPDX-License-Identifier: MIT
#include "ServerChild.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Sockets.h"

namespace zorvel::load {

namespace {

// A port of 127.0.0.1 that nothing uses at the moment of asking.
uint16_t FreePort() {
    sockaddr_in addr;
    int fd = ListenLoopback(addr, 1);
    if (fd < 0) return 0;
    close(fd);
    return ntohs(addr.sin_port);
}

// Probes with a real connection that is dropped at once, so the server sees a client that sends
// nothing. An empty address means 127.0.0.1.
bool Accepts(const std::string& address, uint16_t port) {
    sockaddr_in addr = Loopback(port);
    if (!address.empty()) inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    int fd = ConnectLoopback(addr);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

} // namespace

std::string FindTestServer() {
    char self[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string dir(self, static_cast<size_t>(n));
    // Leaves the program's directory, "/a/b/prog" becoming "/a/b", so the search does not depend
    // on the working directory.
    dir.erase(dir.rfind('/'));
    for (const char* rel : {"/../tools/testserver/zorvel-testserver", "/zorvel-testserver"}) {
        std::string path = dir + rel;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// Error is meaningful only when this returns false; a failed attempt before a successful one
// leaves its text there.
bool TServerChild::Start(const std::string& Binary, const std::string& AccountsFile,
                         std::string& Error, const std::vector<std::string>& Addresses) {
    // A port found free may be taken before the server binds it: try anew.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (Launch(Binary, AccountsFile, Error, Addresses)) return true;
    return false;
}

bool TServerChild::Launch(const std::string& Binary, const std::string& AccountsFile,
                          std::string& Error, const std::vector<std::string>& Addresses) {
    FLoginPort = FreePort();
    uint16_t mainPort = FreePort();
    // The first port is free again when the second is asked for, so both calls may give the same
    // one.
    if (FLoginPort == 0 || mainPort == 0 || mainPort == FLoginPort) {
        Error = "no free port on 127.0.0.1";
        return false;
    }
    std::vector<std::string> args = {Binary,         "--login-port",
                                      std::to_string(FLoginPort), "--main-port",
                                      std::to_string(mainPort),   "--accounts",
                                      AccountsFile};
    std::string listen;
    for (const std::string& a : Addresses) listen += (listen.empty() ? "" : ",") + a;
    if (!listen.empty()) {
        args.push_back("--listen");
        args.push_back(listen);
    }
    // The pointers lead into the strings of args, which must stay unchanged until execv. The null
    // pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
        // Standard error is left alone, so the server's messages there still appear.
        int in = open("/dev/null", O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        execv(Binary.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the parent, which sees the failure as an early end in the loop below.
        _exit(127);
    }
    if (FPid < 0) {
        Error = "cannot start " + Binary;
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            // The child has been reaped and its pid may be reused, so Stop must not signal it.
            FPid = -1;
            Error = Binary + " ended before it listened";
            return false;
        }
        if (Accepts(Addresses.empty() ? std::string() : Addresses[0], FLoginPort)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Error = Binary + " did not listen within ten seconds";
    // Ends the silent server before another attempt overwrites FPid.
    Stop();
    return false;
}

void TServerChild::Stop() {
    // Also guards kill, for which 0 and -1 mean whole groups of processes. Since FPid is reset
    // below, the destructor may follow an explicit Stop.
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status;
    // Waits without a time limit for the server to end, and leaves no zombie.
    waitpid(FPid, &status, 0);
    FPid = -1;
}

TServerChild::~TServerChild() {
    Stop();
}

} // namespace zorvel::load
