// SPDX-License-Identifier: MIT
// A load run: N clients on one event loop log in to one server, exchange
// messages, time a few round trips, and are destroyed, every step timed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvel::load {

class TPingPong;

struct TAccount {
    uint32_t UIN;
    std::string Password;
};

struct TLoadOptions {
    std::vector<TAccount> Accounts; // one client each
    uint16_t LoginPort = 0;         // on each of the server addresses
    // Client k connects to ServerAddresses[k % size] (empty: 127.0.0.1) and
    // leaves from LocalAddresses[k % size] (empty: the system's choice).
    std::vector<std::string> ServerAddresses;
    std::vector<std::string> LocalAddresses;
    // Called once the clients exist, just before the first Login: the
    // processes of one run start their logins together.
    std::function<void()> BeforeLogin;
    uint32_t InFlight = 0;          // logins under way at once; 0: all at once
    uint64_t Messages = 0;          // sent from client k to client k + 1, round the ring
    uint32_t MessageWindow = 1000;  // messages under way at once
    uint32_t RoundTrips = 0;        // between the first two clients
    uint32_t RelayPairs = 0;        // pairs of logged-in clients whose sockets drive the relay figure
    uint64_t RelayMessages = 0;
    uint32_t RelayWindow = 1024; // per pair
    // Every client's KeepAliveInterval, and how long they idle after the
    // other phases: the keep-alive figure is the CPU time of that phase.
    uint32_t KeepAliveS = 60;
    double IdleS = 0;
    double TimeoutS = 120;          // for each phase
    bool Progress = true;           // a line on standard error while it runs
    // The yardstick, run before the clients start and in batches between
    // one-at-a-time logins and between blocks of round trips; may be null.
    TPingPong* PingPong = nullptr;
    TPingPong* EpollPingPong = nullptr; // the same, waiting in epoll: the floor of a loop's hop
    uint32_t PingPongs = 2000; // rounds before the run
};

// Percentiles of a sample, in the sample's unit.
struct TSpread {
    double P50 = 0, P90 = 0, P99 = 0, Max = 0;
    static TSpread Of(std::vector<double> Sample);
};

struct TLoadResult {
    uint32_t Clients = 0;
    uint32_t LoggedIn = 0;
    uint32_t Failed = 0;  // ended in OnConnectionFailed before OnLogin
    uint32_t Hanging = 0; // neither, when the phase timed out
    uint32_t Lost = 0;    // lost their connection after OnLogin
    std::string FirstError;
    double LoginS = 0; // from the first Login to the last OnLogin
    TSpread LoginMs;   // per client, Login to OnLogin
    int64_t ResidentBytesPerClient = 0;
    int64_t HeapBytesPerClient = 0; // of that, what the allocator counts as in use
    uint64_t MessagesReceived = 0;
    double MessagesPerS = 0;
    TSpread MessageUs; // SendMessage to OnMessageRecv
    uint32_t RoundTripsDone = 0;
    TSpread RoundTripUs; // A -> server -> B -> server -> A
    double RelayServerPerS = 0; // messages a second through the server
    double RelayBarePerS = 0;   // the same records through a bare relay
    uint64_t RelayServerReceived = 0, RelayBareReceived = 0;
    double IdleS = 0, IdleCpuS = 0; // the idle phase, on the wall clock and in CPU time
    double DestroyMs = 0;
    TSpread PingPongUs; // every round of the yardstick in this run
    TSpread EpollPingPongUs;
};

TLoadResult RunLoad(const TLoadOptions& Options);

} // namespace zorvel::load
