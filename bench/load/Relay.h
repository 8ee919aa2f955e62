// SPDX-License-Identifier: MIT
// The relay figure: how many messages a second a server moves from senders
// to receivers, against the test server and against a bare relay that moves
// the same records with one send each. The clients' side is raw sockets
// writing and reading in bulk, so that the relay, not the driver, is what
// the figure measures.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zorvel::load {

// A sending connection and the receiving one its messages go to, both
// logged in (or, for the bare relay, just connected).
struct TRelayPair {
    int Sender;
    int Receiver;
    uint32_t ReceiverUIN;
    uint16_t Seq; // the sender connection's next FLAP sequence number
};

struct TRelayResult {
    uint64_t Received = 0;
    double Seconds = 0;
    // One relayed packet as the receiver got it, FLAP header included.
    std::string Sample;
    double PerSecond() const { return Seconds > 0 ? static_cast<double>(Received) / Seconds : 0; }
};

// Sends Messages in all (spread over the pairs), at most Window under way
// per pair, and counts the SNAC(4,7) packets that arrive.
TRelayResult DriveRelay(std::vector<TRelayPair>& Pairs, uint64_t Messages, uint32_t Window,
                        double TimeoutS);

// A relay on a thread of its own: for every packet that arrives on a
// sender's connection, one send of Record to its receiver's.
class TBareRelay {
public:
    TBareRelay(size_t PairCount, std::string Record);
    ~TBareRelay();
    TBareRelay(const TBareRelay&) = delete;
    TBareRelay& operator=(const TBareRelay&) = delete;

    bool Ready() const { return FReady; }
    // The driver's ends of the pairs.
    std::vector<TRelayPair>& Pairs() { return FPairs; }

private:
    void Run();

    std::string FRecord;
    std::vector<TRelayPair> FPairs;
    std::vector<int> FIn, FOut; // the relay's ends, by pair
    bool FReady = false;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace zorvel::load
