// SPDX-License-Identifier: MIT
#include "LoadRun.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <utility>

#include "PingPong.h"
#include "Relay.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/client/ICQClient.h"
#include "zorvel/platform/EventLoop.h"

namespace zorvel::load {

namespace {

using TClock = std::chrono::steady_clock;

// Drives many clients on one event loop through logins, a message ring, round trips, a relay and
// an idle spell, timing each. Run publishes the run in a thread-local pointer, through which the
// clients' handlers find it while RunUntil turns the loop. Those handlers do the work of a phase:
// they record a sample and start the next login, message or trip. The order in RunHere matters,
// since the later phases pick their clients from FReady, which LogIn fills once at its end.
double Since(TClock::time_point start, double scale) {
    return std::chrono::duration<double>(TClock::now() - start).count() * scale;
}

// Resident memory of this process: the second field of /proc/self/statm, in pages.
int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    // Zeros stand if the file can't be read, and the result is then 0.
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// User and system time of the whole process, other threads included; callers use the difference of
// two readings.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Bytes the allocator has handed out and not had back.
int64_t HeapBytes() {
    // Signed, so that a heap that shrank between two readings gives a negative difference and not
    // a huge one.
    return static_cast<int64_t>(mallinfo2().uordblks);
}

// A slot goes from Idle to Started, then to LoggedIn or Failed; a logged-in client that loses its
// connection also ends as Failed. Only Started slots are counted in FInFlight.
enum class TState : uint8_t { Idle, Started, LoggedIn, Failed };

struct TSlot {
    std::unique_ptr<TICQClient> Client;
    TClock::time_point Started;
    TState State = TState::Idle;
};

class TRun {
public:
    explicit TRun(const TLoadOptions& options) : FOptions(options) {}

    TLoadResult Run() {
        // Set before any client exists and put back only after RunHere has destroyed them, so a
        // handler called during destruction still finds this run. Keeping the outer pointer lets
        // one run nest in another on the same thread.
        TRun* const outer = std::exchange(Running, this);
        TLoadResult result = RunHere();
        Running = outer;
        return result;
    }

private:
    static thread_local TRun* Running;
    static size_t SlotOf(TObject* Sender) {
        return static_cast<size_t>(static_cast<TICQClient*>(Sender)->Tag);
    }

    TLoadResult RunHere() {
        FResult.Clients = static_cast<uint32_t>(FOptions.Accounts.size());
        PingPong(static_cast<int>(FOptions.PingPongs));
        // Every sample vector is reserved first: their growth must not count
        // as the clients' memory.
        FLoginMs.reserve(FOptions.Accounts.size());
        FReady.reserve(FOptions.Accounts.size());
        // Both baselines come before Create, so the figures per client cover the slots, the
        // clients and whatever the logins left allocated.
        const int64_t before = ResidentBytes();
        const int64_t heapBefore = HeapBytes();
        Create();
        if (FOptions.BeforeLogin) FOptions.BeforeLogin();
        LogIn();
        // Avoids a division by zero. The divisor is the number of accounts, so clients that failed
        // to log in weigh on the average too.
        if (FResult.Clients > 0) {
            FResult.ResidentBytesPerClient = (ResidentBytes() - before) / FResult.Clients;
            FResult.HeapBytesPerClient = (HeapBytes() - heapBefore) / FResult.Clients;
        }
        if (FOptions.Messages > 0) Exchange();
        if (FOptions.RoundTrips > 0) RoundTrips();
        if (FOptions.RelayPairs > 0 && FOptions.RelayMessages > 0) Relay();
        if (FOptions.IdleS > 0) Idle();
        auto start = TClock::now();
        for (TSlot& s : FSlots) s.Client.reset(); // the slots stay for any late handler
        FResult.DestroyMs = Since(start, 1e3);
        FResult.PingPongUs = TSpread::Of(FPingPongUs);
        FResult.EpollPingPongUs = TSpread::Of(FEpollPingPongUs);
        return FResult;
    }

    // Tells Received which texts count, so a late ring message that arrives during the round trips
    // is ignored.
    enum class TPhase { Login, Messages, RoundTrips } FPhase = TPhase::Login;

    // Batches of the yardstick go where nothing of the run is under way,
    // so that both see the machine as it is at that moment.
    static constexpr int LoginBatch = 20;
    // Serves both as the number of trips between batches and as the rounds in each batch, which
    // keeps the two sample counts in step.
    static constexpr uint32_t TripBlock = 100;

    void PingPong(int rounds) {
        if (FOptions.PingPong) FOptions.PingPong->Run(rounds, FPingPongUs);
        if (FOptions.EpollPingPong) FOptions.EpollPingPong->Run(rounds, FEpollPingPongUs);
    }

    void Create() {
        // Sized once, before any client exists. Handlers and StartNext hold references into the
        // vector, which growth would invalidate.
        FSlots.resize(FOptions.Accounts.size());
        for (size_t i = 0; i < FSlots.size(); ++i) {
            auto c = std::make_unique<TICQClient>(nullptr, FLoop);
            const auto& servers = FOptions.ServerAddresses;
            const auto& locals = FOptions.LocalAddresses;
            // Addresses are dealt out in turn: with three servers, client 4 gets servers[1].
            c->ICQServer = servers.empty() ? "127.0.0.1" : servers[i % servers.size()];
            if (!locals.empty()) c->LocalAddress = locals[i % locals.size()];
            c->ICQPort = FOptions.LoginPort;
            c->UIN = FOptions.Accounts[i].UIN;
            c->Password = FOptions.Accounts[i].Password;
            c->DisableDirectConnections = true; // a control would add a listener per client
            c->KeepAliveInterval = FOptions.KeepAliveS;
            // The handlers capture nothing, as a program holding many
            // clients would write them, so that the figures count the
            // library's bytes and not a block per handler: the run is the
            // thread's, the slot is the client's Tag.
            c->Tag = static_cast<int32_t>(i);
            c->OnLogin = [](TObject* Sender) { Running->LoggedIn(SlotOf(Sender)); };
            c->OnConnectionFailed = [](TObject* Sender) { Running->Failed(SlotOf(Sender)); };
            c->OnMessageRecv = [](TObject* Sender, const std::string& Msg, const std::string&) {
                Running->Received(SlotOf(Sender), Msg);
            };
            FSlots[i].Client = std::move(c);
        }
    }

    // --- logins ---

    void StartNext() {
        // An InFlight of 0 means no limit, and every login is started at once.
        while (FNextLogin < FSlots.size() &&
               (FOptions.InFlight == 0 || FInFlight < FOptions.InFlight)) {
            // With a limit of one, reaching this point means no login is pending, so the yardstick
            // runs undisturbed between two logins.
            if (FOptions.InFlight == 1 && FNextLogin > 0) PingPong(LoginBatch);
            TSlot& s = FSlots[FNextLogin++];
            // State, count and time are set before Login is called. A handler called from within
            // Login would otherwise be dropped by the Started check, and the slot would never be
            // released.
            s.State = TState::Started;
            ++FInFlight;
            s.Started = TClock::now();
            s.Client->Login(0);
        }
    }

    void LoggedIn(size_t i) {
        TSlot& s = FSlots[i];
        // A repeated report must not count twice, nor take FInFlight below zero.
        if (s.State != TState::Started) return;
        s.State = TState::LoggedIn;
        FLoginMs.push_back(Since(s.Started, 1e3));
        // The phase's length is measured to the last success, so time spent waiting for clients
        // that hang does not stretch it.
        FLastLogin = TClock::now();
        ++FResult.LoggedIn;
        // The place is given back first; StartNext would otherwise still see the limit reached.
        --FInFlight;
        StartNext();
    }

    void Failed(size_t i) {
        TSlot& s = FSlots[i];
        // A failure after login is a lost connection. LoggedIn keeps its count, so LogIn's end
        // condition still adds up, and FInFlight was already lowered at login.
        if (s.State == TState::LoggedIn) {
            ++FResult.Lost;
            s.State = TState::Failed;
            return;
        }
        if (s.State != TState::Started) return;
        s.State = TState::Failed;
        if (FResult.FirstError.empty()) FResult.FirstError = s.Client->LastError();
        ++FResult.Failed;
        --FInFlight;
        StartNext();
    }

    // Runs the loop until Done holds or the phase's time is up, with a
    // progress line now and then.
    template <class TDone, class TLine> bool RunUntil(TDone done, TLine line) {
        auto start = TClock::now();
        auto shown = start;
        // The condition changes through the handlers that RunOnce calls. The time limit is checked
        // only between turns, so a phase can overrun it by one turn.
        while (!done()) {
            if (Since(start, 1) > FOptions.TimeoutS) break;
            FLoop.RunOnce(50);
            if (FOptions.Progress && Since(shown, 1) >= 0.5) {
                shown = TClock::now();
                std::fprintf(stderr, "\r%s, %.1f s   ", line().c_str(), Since(start, 1));
            }
        }
        if (FOptions.Progress) std::fprintf(stderr, "\r%s, %.1f s\n", line().c_str(), Since(start, 1));
        return done();
    }

    void LogIn() {
        const size_t n = FSlots.size();
        auto start = TClock::now();
        FLastLogin = start;
        StartNext();
        RunUntil([&] { return FResult.LoggedIn + FResult.Failed >= n; },
                 [&] {
                     return "login " + std::to_string(FResult.LoggedIn) + "/" +
                            std::to_string(n) + " (" + std::to_string(FResult.Failed) +
                            " failed)";
                 });
        // Those that neither succeeded nor failed in time: of 100 accounts with 95 in and 3
        // failed, 2 hang.
        FResult.Hanging = static_cast<uint32_t>(n - FResult.LoggedIn - FResult.Failed);
        FResult.LoginS = std::chrono::duration<double>(FLastLogin - start).count();
        FResult.LoginMs = TSpread::Of(FLoginMs);
        // A client lost during the phase is Failed by now and is left out. The list is not updated
        // later, which is why the later phases watch Lost.
        for (size_t i = 0; i < n; ++i)
            if (FSlots[i].State == TState::LoggedIn) FReady.push_back(i);
    }

    // --- messages around the ring of logged-in clients ---

    void SendMessageNumber(uint64_t k) {
        // With three clients ready, message 2 goes from FReady[2] to FReady[0]. Exchange makes
        // sure of at least two, so no client writes to itself.
        const size_t from = FReady[k % FReady.size()];
        const size_t to = FReady[(k + 1) % FReady.size()];
        // The number in the text is the index of its start time, by which Received finds it again.
        FSent[k] = TClock::now();
        FSlots[from].Client->SendMessage(FOptions.Accounts[to].UIN, "load " + std::to_string(k));
    }

    void Received(size_t i, const std::string& Msg) {
        // The five-character prefix and at least one digit; this also keeps the parse below inside
        // the string.
        if (Msg.size() < 6) return;
        // from_chars leaves k alone when it finds no number or one too large, so this value then
        // fails the range check against FSent.
        uint64_t k = UINT64_MAX;
        std::from_chars(Msg.data() + 5, Msg.data() + Msg.size(), k);
        if (FPhase == TPhase::Messages && Msg.compare(0, 5, "load ") == 0 && k < FSent.size()) {
            FMessageUs.push_back(Since(FSent[k], 1e6));
            ++FResult.MessagesReceived;
            // Each arrival sends one new message, which holds the number under way at the window
            // until the last has been sent.
            if (FNextMessage < FSent.size()) SendMessageNumber(FNextMessage++);
        } else if (FPhase == TPhase::RoundTrips && Msg.compare(0, 5, "trip ") == 0) {
            // The second ready client returns the text unchanged; its arrival at the first ends
            // the trip.
            if (i == FReady[1]) {
                FSlots[i].Client->SendMessage(FOptions.Accounts[FReady[0]].UIN, Msg); // B answers
            } else if (i == FReady[0]) {
                FTripUs.push_back(Since(FTripStart, 1e6));
                ++FResult.RoundTripsDone;
                // Between trips nothing is being timed: StartTrip sets a new start time after the
                // batch.
                if (FResult.RoundTripsDone % TripBlock == 0) PingPong(TripBlock);
                if (FResult.RoundTripsDone < FOptions.RoundTrips) StartTrip();
            }
        }
    }

    void Exchange() {
        if (FReady.size() < 2) return;
        FPhase = TPhase::Messages;
        // The size fixes how many messages are sent and bounds the numbers Received accepts, so it
        // must be set before the first send.
        FSent.assign(FOptions.Messages, TClock::time_point{});
        FMessageUs.reserve(FOptions.Messages);
        auto start = TClock::now();
        // A window of 0 would send nothing, and with no arrivals the phase would only wait for its
        // time limit.
        const uint64_t window = std::max<uint64_t>(1, FOptions.MessageWindow);
        while (FNextMessage < FSent.size() && FNextMessage < window)
            SendMessageNumber(FNextMessage++);
        RunUntil([&] { return FResult.MessagesReceived >= FOptions.Messages || Lost(); },
                 [&] {
                     return "messages " + std::to_string(FResult.MessagesReceived) + "/" +
                            std::to_string(FOptions.Messages);
                 });
        double s = Since(start, 1);
        FResult.MessagesPerS = s > 0 ? static_cast<double>(FResult.MessagesReceived) / s : 0;
        FResult.MessageUs = TSpread::Of(FMessageUs);
    }

    // Every client that lost its connection stops a phase that waits on it.
    bool Lost() const { return FResult.Lost > 0; }

    void StartTrip() {
        FTripStart = TClock::now();
        FSlots[FReady[0]].Client->SendMessage(FOptions.Accounts[FReady[1]].UIN,
                                              "trip " + std::to_string(FResult.RoundTripsDone));
    }

    void RoundTrips() {
        if (FReady.size() < 2) return;
        FPhase = TPhase::RoundTrips;
        StartTrip();
        RunUntil([&] { return FResult.RoundTripsDone >= FOptions.RoundTrips || Lost(); },
                 [&] {
                     return "round trips " + std::to_string(FResult.RoundTripsDone) + "/" +
                            std::to_string(FOptions.RoundTrips);
                 });
        FResult.RoundTripUs = TSpread::Of(FTripUs);
    }

    // Nothing to do but the keep-alives, for IdleS.
    void Idle() {
        auto start = TClock::now();
        const double cpu = CpuSeconds();
        while (Since(start, 1) < FOptions.IdleS) FLoop.RunOnce(50);
        FResult.IdleS = Since(start, 1);
        FResult.IdleCpuS = CpuSeconds() - cpu;
    }

    // The clients' own sockets, taken over: the loop no longer runs for
    // them, so nothing of the client reads or writes meanwhile.
    void Relay() {
        // Each pair takes two clients, so five ready clients give at most two pairs, and one is
        // left over.
        const size_t pairs = std::min<size_t>(FOptions.RelayPairs, FReady.size() / 2);
        std::vector<TRelayPair> through;
        for (size_t j = 0; j < pairs; ++j) {
            TICQClient& sender = *FSlots[FReady[2 * j]].Client;
            TICQClient& receiver = *FSlots[FReady[2 * j + 1]].Client;
            through.push_back({sender.Net().Sock().Socket(), receiver.Net().Sock().Socket(),
                               receiver.UIN, sender.Seq()});
        }
        if (FOptions.Progress) std::fprintf(stderr, "relay through the server...\n");
        TRelayResult server =
            DriveRelay(through, FOptions.RelayMessages, FOptions.RelayWindow, FOptions.TimeoutS);
        FResult.RelayServerPerS = server.PerSecond();
        FResult.RelayServerReceived = server.Received;
        // The bare relay is built from a sample taken in the run through the server; without one
        // there is no baseline to drive.
        if (server.Sample.empty()) return;
        if (FOptions.Progress) std::fprintf(stderr, "relay through a bare relay...\n");
        TBareRelay bare(pairs, server.Sample);
        if (!bare.Ready()) return;
        TRelayResult baseline = DriveRelay(bare.Pairs(), FOptions.RelayMessages,
                                           FOptions.RelayWindow, FOptions.TimeoutS);
        FResult.RelayBarePerS = baseline.PerSecond();
        FResult.RelayBareReceived = baseline.Received;
    }

    // A reference, so the caller's options must outlive the run; RunLoad returns only when the run
    // is over.
    const TLoadOptions& FOptions;
    TLoadResult FResult;
    // Declared before FSlots and therefore destroyed after it, since the clients are created on
    // this loop.
    TEventLoop FLoop;
    std::vector<TSlot> FSlots;
    size_t FNextLogin = 0;
    uint32_t FInFlight = 0;
    TClock::time_point FLastLogin;
    std::vector<double> FLoginMs;
    std::vector<size_t> FReady;
    std::vector<TClock::time_point> FSent;
    uint64_t FNextMessage = 0;
    std::vector<double> FMessageUs;
    TClock::time_point FTripStart;
    std::vector<double> FTripUs;
    std::vector<double> FPingPongUs;
    std::vector<double> FEpollPingPongUs;
};

thread_local TRun* TRun::Running = nullptr;

} // namespace

// Sorts its own copy and reads each percentile by position: of ten samples, P50 is the one at
// index 5, and P90 and P99 are both the largest. An empty sample gives a default spread.
TSpread TSpread::Of(std::vector<double> Sample) {
    TSpread s;
    if (Sample.empty()) return s;
    std::sort(Sample.begin(), Sample.end());
    auto at = [&](double q) {
        return Sample[std::min(Sample.size() - 1, static_cast<size_t>(q * Sample.size()))];
    };
    s.P50 = at(0.50);
    s.P90 = at(0.90);
    s.P99 = at(0.99);
    s.Max = Sample.back();
    return s;
}

TLoadResult RunLoad(const TLoadOptions& Options) {
    TRun run(Options);
    return run.Run();
}

} // namespace zorvel::load
