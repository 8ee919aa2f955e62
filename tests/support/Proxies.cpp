// SPDX-License-Identifier: MIT
#include "Proxies.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace zorvel::test {

namespace {

// Runs a short administrative command to its end; its exit code (-1 when it
// did not start or did not finish).
int RunCommand(const std::vector<std::string>& argv, const std::string& input = {}) {
    TChildProcess child;
    if (!child.Start(argv)) return -1;
    if (!input.empty()) child.Write(input);
    // chpasswd reads to the end of its input, so without this close it would wait until the 30
    // seconds ran out.
    child.CloseStdin();
    return child.Wait(30000);
}

// mkdtemp writes the final name over the X characters, hence the writable string. An empty result
// means failure.
std::string MakeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorvel-proxy-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl;
}

// A file that cannot be opened reads as empty, so Launch can add danted.log to its message for
// either kind of proxy.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// danted: SOCKS4 and SOCKS5 with no authentication, or SOCKS5 with the user
// name method alone (so a client offering nothing else is refused). Only
// 127.0.0.0/8 may connect, and only to 127.0.0.0/8.
std::string DanteConfig(const std::string& dir, uint16_t port, bool auth) {
    std::ostringstream c;
    c << "logoutput: " << dir << "/danted.log\n"
      << "internal: 127.0.0.1 port = " << port << "\n"
      << "external: 127.0.0.1\n"
      << "clientmethod: none\n"
      << "socksmethod: " << (auth ? "username" : "none")
      << "\n"
      // Checking a password reads the shadow file, which takes root.
      << "user.privileged: root\n"
      << "user.unprivileged: nobody\n"
      << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
      << "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  protocol: tcp\n"
      << "  command: connect\n  log: connect error\n}\n";
    return c.str();
}

} // namespace

// The probe is a real connection, closed at once, which the listener sees as a client that says
// nothing. Without a child to watch, only the budget ends the wait.
bool WaitForListener(uint16_t port, TChildProcess* child, int budgetMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    while (std::chrono::steady_clock::now() < end) {
        int fd = ConnectLoopback(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        // A child that has exited will not open the port, so the caller can try another without
        // using up the budget.
        if (child && !child->Running()) return false;
        poll(nullptr, 0, 5); // a retry pause, not a wait for time to pass
    }
    return false;
}

std::string EnsureProxyUser(const TProxyUser& user) {
    if (geteuid() != 0)
        return "creating the system user " + user.Name +
               " and checking its password with danted need root; run the tests as root";
    // Test programs run in parallel; the user database takes one writer at a time.
    int lock = open("/tmp/zorvel-proxy-user.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    // If the lock file cannot be opened, the work goes on without the lock.
    if (lock >= 0) flock(lock, LOCK_EX);
    std::string why;
    // The second lookup accepts a user that someone else created after the first one, which makes
    // useradd fail.
    if (!getpwnam(user.Name.c_str()) &&
        RunCommand({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                    user.Name}) != 0 &&
        !getpwnam(user.Name.c_str()))
        why = "useradd " + user.Name + " failed";
    // Done for an existing user too, so that the account ends up with the password asked for.
    if (why.empty() && RunCommand({"chpasswd"}, user.Name + ":" + user.Password + "\n") != 0)
        why = "chpasswd for " + user.Name + " failed";
    // Closing the descriptor also releases the lock, so this must come after both commands.
    if (lock >= 0) close(lock);
    return why;
}

std::unique_ptr<TProxyProcess> TProxyProcess::Start(TKind kind, const TProxyUser* auth,
                                                    std::string* why) {
    std::unique_ptr<TProxyProcess> proxy(new TProxyProcess);
    proxy->FKind = kind;
    proxy->FDir = MakeTempDir();
    if (proxy->FDir.empty()) {
        *why = "cannot create a temporary folder";
        return nullptr;
    }
    // The free port may be taken by someone else before the proxy binds it:
    // then the proxy exits and another port is tried.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (proxy->Launch(auth, why)) return proxy;
    // After three failed tries *why holds the message of the last, and destroying proxy removes
    // the temporary folder.
    return nullptr;
}

bool TProxyProcess::Launch(const TProxyUser* auth, std::string* why) {
    FPort = FreeLoopbackPort();
    std::vector<std::string> argv;
    if (FKind == Dante) {
        std::string conf = FDir + "/danted.conf";
        // The unnamed stream is destroyed at the end of this statement, so the file is written out
        // and closed before danted starts.
        std::ofstream(conf) << DanteConfig(FDir, FPort, auth != nullptr);
        argv = {"danted", "-f", conf, "-p", FDir + "/danted.pid"};
    } else {
        argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(FPort)};
        if (auth) argv.insert(argv.end(), {"-u", auth->Name, "-P", auth->Password});
    }
    TChildOptions options;
    options.CaptureStderr = true;
    if (!FChild.Start(argv, options)) {
        *why = argv[0] + " cannot be started (is it installed? scripts/setup installs it)";
        return false;
    }
    if (WaitForListener(FPort, &FChild)) return true;
    // The next try uses the same FChild, whose Start refuses while a child is running, so this one
    // has to be gone first.
    FChild.Kill(SIGKILL);
    FChild.Wait(); // and so all it said is in Stderr()
    *why = argv[0] + " did not come up on port " + std::to_string(FPort) + ": " + FChild.Stderr() +
           ReadFile(FDir + "/danted.log");
    return false;
}

TProxyProcess::~TProxyProcess() {
    if (FChild.Running()) {
        FChild.Kill(SIGTERM);
        // Wait gives -1 when 5 seconds were not enough; only then is the proxy killed outright.
        if (FChild.Wait(5000) < 0) {
            FChild.Kill(SIGKILL);
            FChild.Wait();
        }
    }
    // With an error code remove_all reports trouble there instead of throwing a filesystem error
    // out of the destructor. The proxy has been stopped by now, so its log is no longer in use.
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
}

std::string TProxyProcess::Log() {
    if (FKind == Dante) return ReadFile(FDir + "/danted.log");
    std::string line;
    // Only the side effect matters: each line taken is added to Lines(), which is joined below
    // together with those read earlier.
    while (FChild.TryReadLine(line)) {
    }
    std::string all;
    for (const auto& l : FChild.Lines()) all += l + "\n";
    return all + FChild.Stderr();
}

TEchoServer::TEchoServer() {
    FListen = ListenLoopback();
    FPort = FListen >= 0 ? BoundPort(FListen) : 0;
    if (pipe2(FWake, O_CLOEXEC) != 0) FWake[0] = FWake[1] = -1;
    // Started last, because Run uses the listener and the wake pipe from its first step.
    FThread = std::thread([this] { Run(); });
}

TEchoServer::~TEchoServer() {
    if (FWake[1] >= 0) (void)!write(FWake[1], "x", 1);
    // Run closes the accepted connections itself before it returns; the descriptors below are left
    // to this thread.
    FThread.join();
    for (int fd : {FListen, FWake[0], FWake[1]})
        if (fd >= 0) close(fd);
}

void TEchoServer::Run() {
    std::vector<pollfd> fds{{FWake[0], POLLIN, 0}, {FListen, POLLIN, 0}};
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            int c = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // The new entry has revents 0, so the loop below passes over it until the next
                // poll.
                fds.push_back({c, POLLIN, 0});
                ++FAccepted;
            }
        }
        // i moves on only when an entry stays: after an erase the next connection already stands
        // at i.
        for (size_t i = 2; i < fds.size();) {
            char buf[4096];
            ssize_t n = fds[i].revents ? recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT) : -1;
            // A read of 0 bytes is the peer's end and closes the connection, while EAGAIN and
            // EINTR leave it for a later round. An entry that was not ready has n = -1 but no
            // revents, so a stale errno does not count.
            bool gone = fds[i].revents && n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR));
            for (ssize_t off = 0; n > 0 && off < n;) {
                ssize_t w = send(fds[i].fd, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                if (w <= 0) {
                    gone = true;
                    break;
                }
                off += w;
            }
            if (gone) {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                fds[i].revents = 0;
                ++i;
            }
        }
    }
    for (size_t i = 2; i < fds.size(); ++i) close(fds[i].fd);
}

TRawConn::~TRawConn() {
    Close();
}

// The object can be used again: the old connection and any bytes not yet taken from it are dropped
// first.
bool TRawConn::Connect(uint16_t port) {
    Close();
    FFd = ConnectLoopback(port);
    FClosed = false;
    FIn.clear();
    return FFd >= 0;
}

// False may come after part of the bytes has gone out. Without a connection the descriptor is -1
// and send fails.
bool TRawConn::Send(const std::string& bytes) {
    for (size_t off = 0; off < bytes.size();) {
        ssize_t n = send(FFd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Takes in all that has arrived without waiting, though the socket itself may block. Bytes that
// came before the peer's end stay in FIn, so Take still gives them after this returns false.
bool TRawConn::Poll() {
    while (FFd >= 0 && !FClosed) {
        char buf[4096];
        ssize_t n = recv(FFd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            FIn.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) FClosed = true;
        break;
    }
    return FFd >= 0 && !FClosed;
}

// With "abc" waiting, Take(2) gives "ab" and leaves "c"; a following Take(5) gives just "c".
std::string TRawConn::Take(size_t n) {
    std::string head = FIn.substr(0, n);
    FIn.erase(0, n);
    return head;
}

// FIn is kept, so what was received can still be taken after closing.
void TRawConn::Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
}

TRawListener::TRawListener() {
    FFd = ListenLoopback();
    // Makes accept4 in TryAccept return at once when nobody is waiting.
    if (FFd >= 0) fcntl(FFd, F_SETFL, fcntl(FFd, F_GETFL) | O_NONBLOCK);
    FPort = FFd >= 0 ? BoundPort(FFd) : 0;
}

TRawListener::~TRawListener() {
    if (FFd >= 0) close(FFd);
}

TRawConn TRawListener::TryAccept() {
    // With nobody waiting the result holds -1, and its Poll returns false. On Linux an accepted
    // socket does not inherit the listener's non-blocking mode, so Send on it waits for room.
    return TRawConn(accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC));
}

} // namespace zorvel::test
