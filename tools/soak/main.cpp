// SPDX-License-Identifier: MIT
// zorvel-soak: a long run of the client against the real test server on
// 127.0.0.1. Two pairs of clients send numbered messages both ways, one pair
// through relays that pass writes as they come, the other through relays that
// split every write into pieces of 1 to 7 bytes; every message must arrive
// once, in order and intact. Then one client logs in and off many times.
// It prints messages per second for each pair (the plain pair is the
// baseline of the split one) and the memory and descriptors of this process
// and of the server before and after. Not a test: nothing here is timed
// against a limit, and it runs only when asked.
//
//   zorvel-soak [--messages N] [--cycles N]   (defaults 20000 and 500)
//
// Run it from the build folder (or set ZORVEL_BUILD_DIR) so that it finds
// tools/testserver/zorvel-testserver.
#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ChatClient.h"
#include "ProgramInfo.h"
#include "RelayedServer.h"
#include "TestSupport.h"
#include "zorvel/client/ICQNet.h"

using namespace zorvel;
using test::NumberedText;
using test::TChatClient;

namespace {

const char* const Accounts = "account 100001 soak1pw\naccount 100002 soak2pw\n"
                             "account 100003 soak3pw\naccount 100004 soak4pw\n";

// Messages sent ahead of those received, per direction: enough to keep the
// connections busy without queueing the whole run in memory.
constexpr size_t Window = 400;

size_t LengthOf(size_t i) {
    return i % 1000 == 999 ? MaxMessageLen : 1 + (i * 37) % 400;
}

struct TUsage {
    long RssKiB = 0;
    int Fds = 0;
};

TUsage UsageOf(const std::string& pid) {
    TUsage u;
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) u.RssKiB = std::atol(line.c_str() + 6);
    if (DIR* d = opendir(("/proc/" + pid + "/fd").c_str())) {
        while (dirent* e = readdir(d)) u.Fds += e->d_name[0] != '.';
        closedir(d);
    }
    return u;
}

// The relays close their sides of a connection when they see it end, on
// their own thread: the loop runs until the count of descriptors holds still.
TUsage Settled(TEventLoop& loop) {
    TUsage u = UsageOf("self");
    for (int same = 0, i = 0; same < 5 && i < 500; ++i) {
        loop.RunOnce(2);
        const TUsage now = UsageOf("self");
        same = now.Fds == u.Fds ? same + 1 : 0;
        u = now;
    }
    return u;
}

void Report(const char* when, const TUsage& self, const TUsage& server) {
    std::printf("%-7s client process %6ld KiB, %3d descriptors; server %6ld KiB, %3d descriptors\n",
                when, self.RssKiB, self.Fds, server.RssKiB, server.Fds);
}

bool Fail(const std::string& why) {
    std::fprintf(stderr, "zorvel-soak: %s\n", why.c_str());
    return false;
}

bool LogIn(TEventLoop& loop, TChatClient& c) {
    const int logins = c.Logins;
    const int failures = c.Failures;
    c.Client->Login(0);
    test::RunUntil(
        loop, [&] { return c.Logins > logins || c.Failures > failures; }, 30000);
    return c.Client->LoggedIn() || Fail("login of " + std::to_string(c.Client->UIN) + " failed");
}

// Checks and drops what to received since the last call, checked messages
// having come before; false at the first that is not the one expected.
bool Check(TChatClient& to, size_t& checked, size_t offset, const std::string& from) {
    for (const auto& m : to.Received) {
        if (m.From != from || m.Text != NumberedText(offset + checked, LengthOf(offset + checked)))
            return Fail("message " + std::to_string(checked) + " to " +
                        std::to_string(to.Client->UIN) +
                        " is not the one sent (lost, doubled, reordered or cut)");
        ++checked;
    }
    to.Received.clear();
    return true;
}

// Count messages each way between a and b; the messages per second.
bool Exchange(TEventLoop& loop, TChatClient& a, TChatClient& b, size_t count, double& rate) {
    const auto start = std::chrono::steady_clock::now();
    size_t sentAB = 0, sentBA = 0, checkedA = 0, checkedB = 0;
    const std::string uinA = std::to_string(a.Client->UIN), uinB = std::to_string(b.Client->UIN);
    auto last = start;
    while (checkedA < count || checkedB < count) {
        while (sentAB < count && sentAB < checkedB + Window)
            a.Client->SendMessage(b.Client->UIN, NumberedText(sentAB, LengthOf(sentAB))), ++sentAB;
        while (sentBA < count && sentBA < checkedA + Window)
            b.Client->SendMessage(a.Client->UIN,
                                  NumberedText(count + sentBA, LengthOf(count + sentBA))),
                ++sentBA;
        const size_t before = checkedA + checkedB;
        loop.RunOnce(20);
        if (!Check(b, checkedB, 0, uinA) || !Check(a, checkedA, count, uinB)) return false;
        if (!a.Errors.empty() || !b.Errors.empty())
            return Fail("error: " + (a.Errors.empty() ? b.Errors : a.Errors).front());
        if (!a.Client->LoggedIn() || !b.Client->LoggedIn()) return Fail("connection lost");
        const auto now = std::chrono::steady_clock::now();
        if (checkedA + checkedB != before) last = now;
        if (now - last > std::chrono::seconds(30)) return Fail("nothing arrived for 30 seconds");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rate = 2.0 * static_cast<double>(count) / seconds;
    test::Drain(loop);
    if (!a.Received.empty() || !b.Received.empty()) return Fail("messages arrived twice");
    return true;
}

bool Run(size_t messages, int cycles) {
    test::TRelayedServer server;
    if (!server.Start(Accounts)) return Fail("zorvel-testserver did not start");
    const std::string serverPid = std::to_string(server.Server.Proc().Pid());
    TManualClock clock;
    TEventLoop loop{&clock};

    const TUsage selfBefore = UsageOf("self"), serverBefore = UsageOf(serverPid);
    Report("before", selfBefore, serverBefore);
    double plainRate = 0, splitRate = 0;
    {
        TChatClient a(loop, 100001, "soak1pw", server.LoginPort());
        TChatClient b(loop, 100002, "soak2pw", server.LoginPort());
        if (!LogIn(loop, a) || !LogIn(loop, b)) return false;
        if (!Exchange(loop, a, b, messages, plainRate)) return false;
        std::printf("plain relay: %zu messages each way, %.0f messages/s\n", messages, plainRate);

        test::TFaultRelay::TPlan split;
        split.MaxPiece = 7;
        server.SetPlans(split);
        TChatClient c(loop, 100003, "soak3pw", server.LoginPort());
        TChatClient d(loop, 100004, "soak4pw", server.LoginPort());
        if (!LogIn(loop, c) || !LogIn(loop, d)) return false;
        server.SetPlans({});
        if (!Exchange(loop, c, d, messages, splitRate)) return false;
        std::printf("split relay: %zu messages each way, %.0f messages/s (%.0f%% of plain)\n",
                    messages, splitRate, 100.0 * splitRate / plainRate);
        for (TChatClient* x : {&a, &b, &c, &d}) x->Client->LogOff();
        test::Drain(loop);
    }
    const TUsage selfMid = Settled(loop);

    // The child-process reader keeps every line the server logs, a few per
    // cycle: that much growth of this process is the log's, not the client's.
    {
        TChatClient cycler(loop, 100001, "soak1pw", server.LoginPort());
        for (int i = 0; i < cycles; ++i) {
            if (!LogIn(loop, cycler)) return false;
            cycler.Client->LogOff();
            test::Drain(loop);
        }
    }
    const TUsage selfAfter = Settled(loop);
    std::printf("%d login/log-off cycles: client process %+ld KiB, %+d descriptors\n", cycles,
                selfAfter.RssKiB - selfMid.RssKiB, selfAfter.Fds - selfMid.Fds);
    Report("after", selfAfter, UsageOf(serverPid));
    return true;
}

const char* const Usage =
    "usage: zorvel-soak [--messages N] [--cycles N]\n"
    "       zorvel-soak --help | -h | --version\n"
    "A long run of messages through the test server (defaults 20000 messages and\n"
    "500 login cycles); run it from the build folder or set ZORVEL_BUILD_DIR.\n";

} // namespace

int main(int argc, char** argv) {
    if (const int status = zorvel::tools::AnswerStandardOptions(argc, argv, "zorvel-soak", Usage);
        status >= 0)
        return status;
    size_t messages = 20000;
    int cycles = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--messages")
            messages = std::strtoul(argv[i + 1], nullptr, 10);
        else if (opt == "--cycles")
            cycles = std::atoi(argv[i + 1]);
        else
            return std::fputs(Usage, stderr), 2;
    }
    if (argc % 2 == 0)
        return std::fputs(Usage, stderr), 2;
    return Run(messages, cycles) ? 0 : 1;
}
