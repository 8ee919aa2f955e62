// SPDX-License-Identifier: MIT
// zorvel-testserver: a loopback OSCAR server with the login and main-server
// roles, for the integration tests and the demo. See README.md.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Control.h"
#include "ProgramInfo.h"
#include "Server.h"
#include "Wire.h"
#include "zorvel/platform/Random.h"

using namespace zorvel;
using namespace zorvel::testserver;

namespace {

// Runs the test server as a command-line program: it turns the arguments into server options and
// accounts, starts the server, and drives one event loop until a quit request or a signal. Options
// are collected first, and checks that span several of them wait until all are read. Signal
// handling and the file limit are then set up before the server exists. Bad arguments end the
// program with status 2, a failed limit or start with 1, and a normal stop with 0.
const char* const Usage =
    "usage: zorvel-testserver [--login-port N] [--main-port N] [--listen ADDRESS]...\n"
    "                         [--accounts FILE]\n"
    "                         [--account UIN:PASSWORD]... [--auth-required UIN]...\n"
    "                         [--bad-password tlv8-5|tlv4|tlv8-24]\n"
    "                         [--ssi-prefix alternate|always|never] [--redirect HOST:PORT]\n"
    "                         [--answer-keepalive] [--log-packets] [--log-sent]\n"
    "                         [--manual-clock] [--max-files N]\n"
    "                         [--max-registrations PER-CONNECTION[,PER-RUN]]\n"
    "                         [--tls-cert FILE --tls-key FILE]\n"
    "       zorvel-testserver --help | -h | --version\n";

// Written by the signal handlers and polled by the main loop; volatile sig_atomic_t is the type
// the language lets a handler store to.
volatile std::sig_atomic_t GStop = 0;

// Returns the exit status so that main can report and leave in a single return statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "zorvel-testserver: %s\n", message.c_str());
    return 2;
}

// Text must not be null, so callers test the option's value first. Port changes only on success,
// and the range check comes before the narrowing cast, which would turn 65536 into 0.
bool ParsePort(const char* text, uint16_t& port) {
    uint64_t v = 0;
    if (!ParseDecimal(text, v) || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

// One or several loopback addresses, "127.0.0.1,127.0.0.2", added to list
// (host order). Only this machine's loopback: the server is for tests.
bool ParseListen(const std::string& text, std::vector<uint32_t>& list) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        in_addr addr{};
        const std::string one = text.substr(start, end - start);
        if (::inet_pton(AF_INET, one.c_str(), &addr) != 1) return false;
        const uint32_t ip = ntohl(addr.s_addr);
        if (ip >> 24 != 127) return false;
        // An address given twice, in one list or over several --listen options, is kept once.
        if (std::find(list.begin(), list.end(), ip) == list.end()) list.push_back(ip);
        start = end + 1;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    TServerOptions options;
    TAccounts accounts;
    std::vector<uint32_t> authRequired;
    std::string error;
    bool manualClock = false;
    // Zero means the option was not given, which is unambiguous because --max-files accepts
    // nothing below 8.
    rlim_t maxFiles = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument by advancing i, so call it once per option. It returns null
        // at the end of the list, and it takes whatever comes next, even text that starts with
        // dashes.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (arg == "--version") {
            zorvel::tools::PrintVersion("zorvel-testserver");
            return 0;
        } else if (arg == "--login-port" || arg == "--main-port") {
            const char* v = value();
            // Binding a reference to the chosen field lets one ParsePort call serve both options.
            uint16_t& port = arg == "--login-port" ? options.LoginPort : options.MainPort;
            if (!v || !ParsePort(v, port)) return Fail(arg + " needs a port from 0 to 65535");
        } else if (arg == "--listen") {
            const char* v = value();
            if (!v || !ParseListen(v, options.Listen))
                return Fail("--listen needs loopback addresses 127.x.y.z, separated by commas");
        } else if (arg == "--accounts") {
            const char* v = value();
            if (!v) return Fail("--accounts needs a file");
            if (!accounts.LoadFile(v, error)) return Fail(error);
        } else if (arg == "--account") {
            const char* v = value();
            // AddOption runs only when there is a value, so error holds its message only in that
            // case; the null test on the next line picks the right text.
            if (!v || !accounts.AddOption(v, error))
                return Fail(v ? error : "--account needs UIN:PASSWORD");
        } else if (arg == "--auth-required") {
            const char* v = value();
            uint32_t uin = 0;
            if (!v || !ParseUIN(v, uin)) return Fail("--auth-required needs a UIN");
            authRequired.push_back(uin);
        } else if (arg == "--bad-password") {
            const char* v = value();
            std::string mode = v ? v : "";
            if (mode == "tlv8-5")
                options.BadPassword = TBadPasswordReply::Tlv8Code5;
            else if (mode == "tlv4")
                options.BadPassword = TBadPasswordReply::Tlv4;
            else if (mode == "tlv8-24")
                options.BadPassword = TBadPasswordReply::Tlv8Code24;
            else
                return Fail("--bad-password takes tlv8-5, tlv4 or tlv8-24");
        } else if (arg == "--ssi-prefix") {
            const char* v = value();
            std::string mode = v ? v : "";
            if (mode == "alternate")
                options.SsiPrefix = TSsiPrefix::Alternate;
            else if (mode == "always")
                options.SsiPrefix = TSsiPrefix::Always;
            else if (mode == "never")
                options.SsiPrefix = TSsiPrefix::Never;
            else
                return Fail("--ssi-prefix takes alternate, always or never");
        } else if (arg == "--redirect") {
            const char* v = value();
            if (!v || !*v) return Fail("--redirect needs HOST:PORT");
            options.Redirect = v;
        } else if (arg == "--answer-keepalive") {
            options.AnswerKeepAlive = true;
        } else if (arg == "--manual-clock") {
            manualClock = true;
        } else if (arg == "--max-files") {
            const char* v = value();
            uint64_t n = 0;
            if (!v || !ParseDecimal(v, n) || n < 8 || n > 1u << 20)
                return Fail("--max-files needs a number from 8 to 1048576");
            maxFiles = static_cast<rlim_t>(n);
        } else if (arg == "--max-registrations") {
            const char* v = value();
            std::string text = v ? v : "";
            const size_t comma = text.find(',');
            // perRun starts from the current setting, so leaving out the second number keeps it:
            // "5" changes only the per-connection limit, while "5,20" sets both.
            uint64_t perConn = 0, perRun = options.MaxRegistrations;
            // Without a comma, substr(0, npos) takes the whole text. A missing value becomes empty
            // text, which ParseDecimal refuses, and so does the empty second part of "5,".
            if (!ParseDecimal(text.substr(0, comma).c_str(), perConn) || perConn > UINT32_MAX ||
                (comma != std::string::npos &&
                 (!ParseDecimal(text.substr(comma + 1).c_str(), perRun) || perRun > UINT32_MAX)))
                return Fail("--max-registrations needs PER-CONNECTION[,PER-RUN]");
            options.MaxRegistrationsPerConnection = static_cast<uint32_t>(perConn);
            options.MaxRegistrations = static_cast<uint32_t>(perRun);
        } else if (arg == "--tls-cert" || arg == "--tls-key") {
            const char* v = value();
            if (!v || !*v) return Fail(arg + " needs a file");
            (arg == "--tls-cert" ? options.TLSCert : options.TLSKey) = v;
        } else if (arg == "--log-packets") {
            options.LogPackets = true;
        } else if (arg == "--log-sent") {
            // Logging sent packets turns on packet logging too, so --log-sent is enough by itself.
            options.LogPackets = options.LogSent = true;
        } else {
            std::fputs(Usage, stderr);
            return Fail("unknown option " + arg);
        }
    }

    // Accounts may come after the option that marks them.
    for (uint32_t uin : authRequired) {
        TAccount* account = accounts.Find(uin);
        if (!account) return Fail("--auth-required " + std::to_string(uin) + ": no such account");
        account->AuthRequired = true;
    }
    // Comparing the two empty() results catches exactly the case where one is given without the
    // other; both or neither pass.
    if (options.TLSCert.empty() != options.TLSKey.empty())
        return Fail("--tls-cert and --tls-key go together");

    Randomize();
    // Without this, writing to a connection the peer has closed could kill the process; ignored,
    // the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    // The handlers only set the flag, and the shutdown work happens in main after the loop.
    std::signal(SIGTERM, [](int) { GStop = 1; });
    std::signal(SIGINT, [](int) { GStop = 1; });

    if (maxFiles) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // A soft limit above the hard one would be refused, so a request for 4096 under a hard
        // limit of 1024 becomes 1024.
        limit.rlim_cur = std::min(maxFiles, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::fprintf(stderr, "zorvel-testserver: --max-files: %s\n", std::strerror(errno));
            return 1;
        }
    }

    // Declared before the loop and the server, which may be given its address, so that it is
    // destroyed after both.
    TManualClock manual;
    TEventLoop loop(manualClock ? &manual : nullptr);
    // The accounts are moved in here, so every change main makes to them, such as AuthRequired,
    // has to come before this line.
    TServer server(loop, options, std::move(accounts));
    if (manualClock) server.SetManualClock(&manual);
    if (!server.Start(error)) {
        std::fprintf(stderr, "zorvel-testserver: %s\n", error.c_str());
        return 1;
    }

    // Watching standard input makes it non-blocking; a terminal gets its
    // mode back when the server ends.
    int stdinFlags = ::fcntl(0, F_GETFL);
    bool quit = false;
    TControl control(server, 0);
    // Set before Start, so the callback is in place when control begins. It captures quit by
    // reference, which works because quit is declared before control and outlives it.
    control.OnQuit = [&quit] { quit = true; };
    control.Start();

    // A short wait bound lets a signal end the server promptly.
    while (!quit && !GStop) {
        server.Log().Flush();
        loop.RunOnce(200);
        server.Reap();
    }
    if (stdinFlags >= 0) ::fcntl(0, F_SETFL, stdinFlags);
    server.Log().Event("exit", {});
    return 0;
}
