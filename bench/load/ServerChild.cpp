#include "ServerChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zorvel::load {

namespace {

// The number after "key": in one JSON line, or -1.
long JsonNumber(const std::string& line, const char* key) {
    std::string quoted = std::string("\"") + key + "\":";
    size_t at = line.find(quoted);
    if (at == std::string::npos) return -1;
    return std::strtol(line.c_str() + at + quoted.size(), nullptr, 10);
}

} // namespace

std::string FindTestServer() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/'));
    for (const char* rel : {"/../tools/testserver/zorvel-testserver", "/zorvel-testserver"}) {
        std::string path = dir + rel;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

bool TServerChild::Start(const std::string& Binary, const std::string& AccountsFile,
                         std::string& Error) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        Error = "cannot make a pipe";
        return false;
    }
    std::vector<std::string> args = {Binary,        "--login-port", "0", "--main-port", "0",
                                      "--accounts", AccountsFile};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        execv(Binary.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    FOut = out[0];
    if (FPid < 0) {
        Error = "cannot start " + Binary;
        return false;
    }

    // The first line names the ports.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p{FOut, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) {
            Error = Binary + " did not say where it listens";
            return false;
        }
        char buf[4096];
        ssize_t n = read(FOut, buf, sizeof buf);
        if (n <= 0) {
            Error = Binary + " ended before it listened";
            return false;
        }
        line.append(buf, static_cast<size_t>(n));
    }
    long port = JsonNumber(line, "login");
    if (line.find("\"listening\"") == std::string::npos || port <= 0 || port > 65535) {
        Error = "unexpected first line from " + Binary + ": " + line.substr(0, line.find('\n'));
        return false;
    }
    FLoginPort = static_cast<uint16_t>(port);
    FDrain = std::thread([fd = FOut] {
        char buf[65536];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    });
    return true;
}

TServerChild::~TServerChild() {
    if (FPid > 0) {
        kill(FPid, SIGTERM);
        int status;
        waitpid(FPid, &status, 0);
    }
    if (FDrain.joinable()) FDrain.join();
    if (FOut >= 0) close(FOut);
}

} // namespace zorvel::load
