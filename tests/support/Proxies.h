// SPDX-License-Identifier: MIT
// Real SOCKS proxies (Debian's danted and microsocks) started as child
// processes on 127.0.0.1 for the integration tests, and the small plain
// sockets the tests talk to through them: an echo listener and raw peers.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "Loopback.h"

namespace zorvel::test {

// A TCP connection to 127.0.0.1:port can be made (tried in a loop of at most
// budgetMs of real time); false also as soon as *child exits, when given.
bool WaitForListener(uint16_t port, TChildProcess* child = nullptr, int budgetMs = 10000);

// The local system account against which danted checks user name and
// password. EnsureProxyUser creates it when it is missing (root only) and
// sets its password; it returns an empty text on success, otherwise why it
// could not, for GTEST_SKIP.
struct TProxyUser {
    std::string Name = "zorvelsocks";
    std::string Password = "Pr0xy-pass";
};
std::string EnsureProxyUser(const TProxyUser& user = {});

// One proxy process. Stopping it (or destroying the object) terminates the
// process, which takes its own helper processes with it, and removes its
// temporary folder.
class TProxyProcess {
public:
    enum TKind { Dante, Microsocks };

    // Dante: SOCKS4 and SOCKS5 without authentication, or (auth) SOCKS5
    // with the user name method only. Microsocks: SOCKS5, with auth -u/-P.
    // Null and *why set when the proxy does not come up.
    static std::unique_ptr<TProxyProcess> Start(TKind kind, const TProxyUser* auth,
                                                std::string* why);
    ~TProxyProcess();

    uint16_t Port() const { return FPort; }
    TKind Kind() const { return FKind; }
    // What the proxy logged so far (danted's log file, microsocks' output).
    std::string Log();

private:
    TProxyProcess() = default;
    bool Launch(const TProxyUser* auth, std::string* why);

    TKind FKind = Dante;
    uint16_t FPort = 0;
    std::string FDir;
    TChildProcess FChild;
};

// A plain echo listener on 127.0.0.1: every connection gets back what it
// sends, on a thread of its own so the test's event loop is free.
class TEchoServer {
public:
    TEchoServer();
    ~TEchoServer();
    TEchoServer(const TEchoServer&) = delete;
    TEchoServer& operator=(const TEchoServer&) = delete;

    uint16_t Port() const { return FPort; }
    int Accepted() const { return FAccepted; }

private:
    void Run();

    int FListen = -1;
    int FWake[2] = {-1, -1};
    uint16_t FPort = 0;
    std::atomic<int> FAccepted{0};
    std::thread FThread;
};

// One end of a plain TCP connection on 127.0.0.1, driven by the test on its
// own thread: blocking sends, reads that take only what has arrived, so the
// test can pump its event loop in between.
class TRawConn {
public:
    explicit TRawConn(int fd = -1) : FFd(fd) {}
    ~TRawConn();
    TRawConn(TRawConn&& other) noexcept
        : FFd(other.FFd), FIn(std::move(other.FIn)), FClosed(other.FClosed) {
        other.FFd = -1;
    }
    TRawConn& operator=(TRawConn&& other) noexcept {
        if (this != &other) {
            Close();
            FFd = other.FFd;
            FIn = std::move(other.FIn);
            FClosed = other.FClosed;
            other.FFd = -1;
        }
        return *this;
    }

    // Connects (blocking) to 127.0.0.1:port; false when refused.
    bool Connect(uint16_t port);
    bool Send(const std::string& bytes);
    // Moves whatever has arrived into Received(); false once the peer closed.
    bool Poll();
    // Everything received so far; Take removes the first n bytes and returns them.
    const std::string& Received() const { return FIn; }
    std::string Take(size_t n);
    void Close();
    int Fd() const { return FFd; }
    bool Open() const { return FFd != -1; }

private:
    int FFd;
    std::string FIn;
    bool FClosed = false;
};

// A listening socket on 127.0.0.1 with an ephemeral port, for a test that
// plays the far side (a scripted proxy, a peer).
class TRawListener {
public:
    TRawListener();
    ~TRawListener();
    TRawListener(const TRawListener&) = delete;
    TRawListener& operator=(const TRawListener&) = delete;

    uint16_t Port() const { return FPort; }
    // A pending connection, or a closed TRawConn when none is waiting.
    TRawConn TryAccept();

private:
    int FFd = -1;
    uint16_t FPort = 0;
};

} // namespace zorvel::test
