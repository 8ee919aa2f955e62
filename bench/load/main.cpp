// SPDX-License-Identifier: MIT
// zorvel-load: many TICQClient objects on one event loop against a test
// server on 127.0.0.1, every figure of the run on one JSON line.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "LoadRun.h"
#include "PingPong.h"
#include "ProgramInfo.h"
#include "Procs.h"
#include "ServerChild.h"

using namespace zorvel::load;

namespace {

// Turns the command line into one load run, hands it to RunLoad and prints the result. Options are
// checked while they are read; a run over several processes is then split, and from that point
// clients and firstUin cover this process's share alone. Accounts are either read from the file of
// a running server, or made up here and given to a test server started as a child. Exit status 0
// means a complete run, 1 one that fell short, 2 a refusal by Fail.
const char* const Usage =
    "usage: zorvel-load [--clients N] [--in-flight W] [--messages M] [--message-window K]\n"
    "                   [--round-trips R] [--ping-pongs P] [--relay-pairs N --relay-messages M]\n"
    "                   [--keep-alive S] [--idle S]\n"
    "                   [--timeout S] [--first-uin U] [--procs N]\n"
    "                   [--addresses K] [--local-addresses K]\n"
    "                   [--testserver PATH | --server 127.0.0.1:PORT --accounts FILE]\n"
    "                   [--quiet]\n"
    "       zorvel-load --help | -h | --version\n";

// Bounds that keep a run finite whatever it is given.
constexpr uint64_t MaxClients = 100000;
constexpr uint64_t MaxMessages = 10000000;
constexpr uint64_t MaxRoundTrips = 1000000;
constexpr uint64_t MaxTimeoutS = 3600;
constexpr uint64_t MaxProcs = 64;

int Fail(const std::string& message) {
    std::fprintf(stderr, "zorvel-load: %s\n", message.c_str());
    return 2;
}

// strtoull stops at the first character it cannot use, so "12x" leaves end on the x and is
// refused. A value too large for 64 bits comes back as ULLONG_MAX, above each limit passed in this
// program. out is written on success alone, so a refused text leaves it as it was.
bool Number(const char* text, uint64_t max, uint64_t& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (*end || v > max) return false;
    out = v;
    return true;
}

// Accounts of a test-server account file: its "account UIN PASSWORD" lines.
bool ReadAccounts(const std::string& path, std::vector<TAccount>& accounts) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, password;
        uint64_t uin = 0;
        // The chain stops at the first word that does not fit, so other directives, blank lines
        // and an account without a password are passed over without an error. The range test comes
        // before the cast, which would otherwise fold 4294967297 into UIN 1.
        if (words >> word && word == "account" && words >> uin >> password && uin <= UINT32_MAX)
            accounts.push_back({static_cast<uint32_t>(uin), password});
    }
    return true;
}

// Each client is one descriptor here and one in the server: ten thousand
// clients need more than the usual soft limit.
void RaiseDescriptorLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

uint64_t DescriptorLimit() {
    rlimit r{};
    return getrlimit(RLIMIT_NOFILE, &r) == 0 ? r.rlim_cur : 1024;
}

// How many local ports one destination (address and port) can have at once.
uint64_t PortsPerDestination() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    // These bounds stay when the file cannot be opened, since a stream that has already failed
    // writes nothing: 60999 - 32768 + 1 = 28232 ports.
    uint64_t low = 32768, high = 60999;
    range >> low >> high;
    return high >= low ? high - low + 1 : 0;
}

// Whether Clients clients over Procs processes, each with a server, and
// Addresses server addresses (or as many local ones) fit this machine's
// limits; says why not, with the numbers, when they do not.
bool Fits(uint64_t Clients, uint64_t Procs, uint64_t Addresses) {
    // Rounded up, so that the fullest process is the one measured: 1000 clients over 3 processes
    // give (1000 + 2) / 3 = 334, and 334 + 64 = 398 descriptors. Procs and Addresses are divisors
    // and must be at least 1.
    const uint64_t share = (Clients + Procs - 1) / Procs;
    const uint64_t needed = share + 64; // and as many in each server
    const uint64_t ports = PortsPerDestination();
    bool fits = true;
    if (DescriptorLimit() < needed) {
        std::fprintf(stderr,
                     "zorvel-load: %" PRIu64 " clients in %" PRIu64
                     " process(es) need %" PRIu64 " descriptors each (and as many in each "
                     "server); the limit here is %" PRIu64 ": use --procs %" PRIu64 " or more\n",
                     Clients, Procs, needed, DescriptorLimit(),
                     (Clients + DescriptorLimit() - 65) / (DescriptorLimit() - 64));
        fits = false;
    }
    // The same rounding spreads a share over the addresses: 60000 clients over 2 addresses make
    // 30000 connections to each, more than 28232 ports, while 3 addresses bring it down to 20000.
    // A port count of 0 leaves the test out.
    if (ports > 0 && (share + Addresses - 1) / Addresses > ports) {
        std::fprintf(stderr,
                     "zorvel-load: %" PRIu64 " clients per server over %" PRIu64
                     " address(es) need more than the %" PRIu64
                     " local ports one destination has: use more --addresses or --procs\n",
                     share, Addresses, ports);
        fits = false;
    }
    return fits;
}

std::vector<std::string> LoopbackAddresses(int third, uint64_t count) {
    std::vector<std::string> out;
    for (uint64_t k = 1; k <= count; ++k)
        out.push_back("127.0." + std::to_string(third) + "." + std::to_string(k));
    return out;
}

// CPU time per keep-alive sent: each logged-in client sends one every
// Interval seconds of the idle phase. The bare client reports it alike.
double PerKeepAlive(double CpuS, uint32_t Clients, double IdleS, uint64_t Interval) {
    // 1000 clients idle for 30 s at an interval of 60 s count as 500 keep-alives, so 0.05 s of CPU
    // time comes to 100 microseconds each. An interval of 0 or no idle phase gives 0 instead of a
    // division by zero.
    const double sent = Interval > 0 ? Clients * IdleS / static_cast<double>(Interval) : 0;
    return sent > 0 ? CpuS * 1e6 / sent : 0;
}

std::string Spread(const TSpread& s) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "{\"p50\":%.3f,\"p90\":%.3f,\"p99\":%.3f,\"max\":%.3f}", s.P50,
                  s.P90, s.P99, s.Max);
    return buf;
}

std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
    TLoadOptions options;
    uint64_t clients = 1000, inFlight = 0, messages = 0, window = 1000, trips = 1000,
             pingPongs = 2000, timeout = 120, firstUin = 1000000, relayPairs = 0,
             relayMessages = 200000, procs = 1, addresses = 0, localAddresses = 0,
             keepAlive = 60, idle = 0;
    bool messagesGiven = false;
    std::string testServer, server, accountsFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // Steps i over the value as well, so the loop goes on with the next option. When the
        // option is the last argument v is null, Number refuses it, and the caller's Fail ends the
        // program before i is used again.
        auto number = [&](uint64_t max, uint64_t& out) {
            ++i;
            return Number(v, max, out);
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (arg == "--version") {
            zorvel::tools::PrintVersion("zorvel-load");
            return 0;
        } else if (arg == "--clients") {
            if (!number(MaxClients, clients) || clients == 0)
                return Fail("--clients takes 1 to " + std::to_string(MaxClients));
        } else if (arg == "--in-flight") {
            if (!number(MaxClients, inFlight)) return Fail("--in-flight takes a count (0: all)");
        } else if (arg == "--messages") {
            if (!number(MaxMessages, messages))
                return Fail("--messages takes 0 to " + std::to_string(MaxMessages));
            messagesGiven = true;
        } else if (arg == "--message-window") {
            if (!number(MaxMessages, window) || window == 0)
                return Fail("--message-window takes a count above 0");
        } else if (arg == "--round-trips") {
            if (!number(MaxRoundTrips, trips))
                return Fail("--round-trips takes 0 to " + std::to_string(MaxRoundTrips));
        } else if (arg == "--ping-pongs") {
            if (!number(MaxRoundTrips, pingPongs))
                return Fail("--ping-pongs takes 0 to " + std::to_string(MaxRoundTrips));
        } else if (arg == "--relay-pairs") {
            if (!number(MaxClients / 2, relayPairs))
                return Fail("--relay-pairs takes 0 to " + std::to_string(MaxClients / 2));
        } else if (arg == "--relay-messages") {
            if (!number(MaxMessages, relayMessages))
                return Fail("--relay-messages takes 0 to " + std::to_string(MaxMessages));
        } else if (arg == "--keep-alive") {
            if (!number(3600, keepAlive)) return Fail("--keep-alive takes 0 to 3600 seconds");
        } else if (arg == "--idle") {
            if (!number(MaxTimeoutS, idle)) return Fail("--idle takes 0 to 3600 seconds");
        } else if (arg == "--timeout") {
            if (!number(MaxTimeoutS, timeout) || timeout == 0)
                return Fail("--timeout takes 1 to " + std::to_string(MaxTimeoutS) + " seconds");
        } else if (arg == "--first-uin") {
            // The limit leaves room for MaxClients UINs above the first one, so firstUin + k
            // further down still fits in 32 bits.
            if (!number(UINT32_MAX - MaxClients, firstUin)) return Fail("--first-uin takes a UIN");
        } else if (arg == "--procs") {
            if (!number(MaxProcs, procs) || procs == 0)
                return Fail("--procs takes 1 to " + std::to_string(MaxProcs));
        } else if (arg == "--addresses" || arg == "--local-addresses") {
            if (!number(254, arg == "--addresses" ? addresses : localAddresses))
                return Fail(arg + " takes 0 to 254 loopback addresses");
        } else if (arg == "--testserver") {
            if (!v) return Fail("--testserver needs a path");
            testServer = argv[++i];
        } else if (arg == "--server") {
            if (!v) return Fail("--server needs 127.0.0.1:PORT");
            server = argv[++i];
        } else if (arg == "--accounts") {
            if (!v) return Fail("--accounts needs a file");
            accountsFile = argv[++i];
        } else if (arg == "--quiet") {
            options.Progress = false;
        } else {
            std::fputs(Usage, stderr);
            return Fail("unknown option " + arg);
        }
    }
    if (server.empty() != accountsFile.empty())
        return Fail("--server and --accounts go together");
    if (!server.empty() && !testServer.empty())
        return Fail("--testserver starts a server; --server names a running one");

    if (procs > clients) return Fail("--procs takes at most one process per client");

    // Has to come before Fits, which compares the needs with the limit then in force. The 1 in the
    // list below keeps the address count, a divisor there, above zero when neither option was
    // given.
    RaiseDescriptorLimit();
    Fits(clients, procs, std::max<uint64_t>({addresses, localAddresses, 1}));
    uint64_t skip = 0; // accounts of the file that belong to the processes before this one
    // Splitting comes before a server is started, so that without --server each process with a
    // share starts its own. When SplitRun returns false, this process has no load to run and
    // leaves with status.
    if (procs > 1) {
        TProcShare share;
        int status = 0;
        if (!SplitRun(static_cast<uint32_t>(procs), clients, share, status)) return status;
        skip = share.First;
        firstUin += share.First;
        clients = share.Count;
        // 0 stands for all logins at once and is kept as 0. A small window must not be rounded
        // down into that meaning: 10 over 64 processes would give 0, so it is held at 1.
        if (inFlight > 0) inFlight = std::max<uint64_t>(1, inFlight / procs);
        if (messagesGiven) messages = messages / procs;
        options.Progress = false;
        options.BeforeLogin = share.Ready;
    }
    options.ServerAddresses = LoopbackAddresses(0, addresses);
    options.LocalAddresses = LoopbackAddresses(1, localAddresses);
    std::unique_ptr<TServerChild> child;
    if (!server.empty()) {
        // Load goes to this machine only.
        const std::string prefix = "127.0.0.1:";
        uint64_t port = 0;
        // A text shorter than the prefix already differs from it, so the pointer past the prefix
        // is formed only inside the string. The limit of 65535 makes the cast below lossless.
        if (server.compare(0, prefix.size(), prefix) != 0 ||
            !Number(server.c_str() + prefix.size(), 65535, port) || port == 0)
            return Fail("--server takes 127.0.0.1:PORT");
        options.LoginPort = static_cast<uint16_t>(port);
        if (!ReadAccounts(accountsFile, options.Accounts))
            return Fail("cannot read " + accountsFile);
        // Skipping comes before cutting to clients: with skip 300 and clients 100, accounts 301 to
        // 400 remain, while the other order would leave none. The min keeps the range inside the
        // vector when the file is shorter than skip.
        options.Accounts.erase(options.Accounts.begin(),
                               options.Accounts.begin() +
                                   static_cast<ptrdiff_t>(std::min<uint64_t>(skip, options.Accounts.size())));
        if (options.Accounts.size() > clients) options.Accounts.resize(clients);
        if (options.Accounts.empty()) return Fail(accountsFile + " holds no account");
    } else {
        if (testServer.empty()) testServer = FindTestServer();
        if (testServer.empty())
            return Fail("no zorvel-testserver beside this program; name one with --testserver");
        char path[] = "/tmp/zorvel-load-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return Fail("cannot write an account file");
        std::string text;
        for (uint64_t k = 0; k < clients; ++k) {
            uint32_t uin = static_cast<uint32_t>(firstUin + k);
            std::string password = "p" + std::to_string(uin);
            options.Accounts.push_back({uin, password});
            text += "account " + std::to_string(uin) + " " + password + "\n";
        }
        // A short write counts as a failure. It keeps Start from being called, which leaves error
        // empty, so the refusal below has to bring its own text.
        bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        child = std::make_unique<TServerChild>();
        std::string error;
        bool started = written && child->Start(testServer, path, error, options.ServerAddresses);
        unlink(path);
        if (!started) return Fail(written ? error : "cannot write an account file");
        options.LoginPort = child->LoginPort();
    }
    options.InFlight = static_cast<uint32_t>(inFlight);
    // Without --messages the count follows the accounts of this process, which in a split run are
    // already its share: one message per account.
    options.Messages = messagesGiven ? messages : options.Accounts.size();
    options.MessageWindow = static_cast<uint32_t>(window);
    options.RoundTrips = static_cast<uint32_t>(trips);
    options.TimeoutS = static_cast<double>(timeout);
    options.RelayPairs = static_cast<uint32_t>(relayPairs);
    options.RelayMessages = relayMessages;
    options.KeepAliveS = static_cast<uint32_t>(keepAlive);
    options.IdleS = static_cast<double>(idle);

    // options keeps plain pointers to these two, so they must live until RunLoad has returned. One
    // that is not ready is not handed over.
    TPingPong yardstick, epollYardstick(true);
    if (yardstick.Ready()) options.PingPong = &yardstick;
    if (epollYardstick.Ready()) options.EpollPingPong = &epollYardstick;
    options.PingPongs = static_cast<uint32_t>(pingPongs);
    TLoadResult r = RunLoad(options);
    child.reset();
    const TSpread& pingPong = r.PingPongUs;

    // The arguments must keep the order and types of the format. Login times are in milliseconds
    // and ping-pongs in microseconds, hence the factor: a login median of 2 ms against a ping-pong
    // of 40 us prints 50.00. A zero yardstick prints 0.
    std::printf("{\"clients\":%u,\"in_flight\":%u,\"logged_in\":%u,\"failed\":%u,\"hanging\":%u,"
                "\"lost\":%u,\"first_error\":%s,\"login_s\":%.4f,\"login_ms\":%s,"
                "\"resident_bytes_per_client\":%" PRId64 ",\"heap_bytes_per_client\":%" PRId64
                ",\"messages\":%" PRIu64
                ",\"messages_received\":%" PRIu64 ",\"messages_per_s\":%.0f,\"message_us\":%s,"
                "\"round_trips\":%u,\"round_trip_us\":%s,\"ping_pong_us\":%s,"
                "\"epoll_ping_pong_us\":%s,"
                "\"login_p50_per_ping_pong\":%.2f,\"round_trip_p50_per_ping_pong\":%.2f,"
                "\"relay_pairs\":%" PRIu64 ",\"relay_messages\":%" PRIu64
                ",\"relay_server_per_s\":%.0f,\"relay_bare_per_s\":%.0f,"
                "\"relay_server_per_bare\":%.3f,\"keep_alive_s\":%" PRIu64
                ",\"idle_s\":%.3f,\"idle_cpu_s\":%.4f,\"cpu_us_per_keep_alive\":%.3f,"
                "\"destroy_ms\":%.3f}\n",
                r.Clients, options.InFlight, r.LoggedIn, r.Failed, r.Hanging, r.Lost,
                Quoted(r.FirstError).c_str(), r.LoginS, Spread(r.LoginMs).c_str(),
                r.ResidentBytesPerClient, r.HeapBytesPerClient, options.Messages, r.MessagesReceived, r.MessagesPerS,
                Spread(r.MessageUs).c_str(), r.RoundTripsDone, Spread(r.RoundTripUs).c_str(),
                Spread(pingPong).c_str(), Spread(r.EpollPingPongUs).c_str(),
                pingPong.P50 > 0 ? r.LoginMs.P50 * 1000 / pingPong.P50 : 0.0,
                pingPong.P50 > 0 ? r.RoundTripUs.P50 / pingPong.P50 : 0.0, relayPairs,
                relayPairs ? relayMessages : 0, r.RelayServerPerS, r.RelayBarePerS,
                r.RelayBarePerS > 0 ? r.RelayServerPerS / r.RelayBarePerS : 0.0, keepAlive,
                r.IdleS, r.IdleCpuS, PerKeepAlive(r.IdleCpuS, r.LoggedIn, r.IdleS, keepAlive),
                r.DestroyMs);
    std::fflush(stdout);
    // Each count must equal what was asked for. The relay counts are looked at only when pairs
    // were requested, since relayMessages has a default even without them.
    bool complete = r.LoggedIn == r.Clients && r.MessagesReceived == options.Messages &&
                    r.RoundTripsDone == options.RoundTrips &&
                    (relayPairs == 0 || (r.RelayServerReceived == relayMessages &&
                                         r.RelayBareReceived == relayMessages));
    return complete ? 0 : 1;
}
