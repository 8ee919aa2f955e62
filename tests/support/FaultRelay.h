// SPDX-License-Identifier: MIT
// A TCP relay on 127.0.0.1 that stands between a client and a server and
// breaks what passes: it cuts a connection after a given number of bytes in
// one direction (an orderly close or a reset of both sides), stalls one
// direction from there on, or splits every write into small pieces.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorvel::test {

class TFaultRelay {
public:
    enum TDir { ToServer, ToClient };
    enum class TCut : uint8_t {
        Close, // both sides closed in order
        Reset, // both sides reset
        Stall, // the direction forwards nothing more; the connection stays open
    };

    // What the relay does to each connection accepted while it holds.
    struct TPlan {
        // Once CutAfter bytes went through in direction CutDir (at once when 0).
        std::optional<size_t> CutAfter;
        TDir CutDir = ToServer;
        TCut How = TCut::Close;
        // Every write of at most MaxPiece bytes (1 to MaxPiece, at random);
        // 0 forwards what each read brought.
        size_t MaxPiece = 0;
        // A pause after each piece, in microseconds (only with MaxPiece).
        unsigned PauseMicros = 0;
        // Keep what went through, for Recorded.
        bool Record = false;
    };

    // Listens at once; connections wait for a target (SetTarget).
    TFaultRelay();
    ~TFaultRelay();
    TFaultRelay(const TFaultRelay&) = delete;
    TFaultRelay& operator=(const TFaultRelay&) = delete;

    uint16_t Port() const { return FPort; }
    // The server's port on 127.0.0.1.
    void SetTarget(uint16_t port) { FTarget = port; }
    // For the connections accepted from now on.
    void SetPlan(const TPlan& plan);
    // Connections accepted so far.
    int Accepted() const { return FAccepted; }
    // What went through connection conn (0 the first accepted) in dir, as
    // far as it was recorded.
    std::string Recorded(int conn, TDir dir);

private:
    struct TPair;
    void Run();
    // Moves what fd from can give towards the other side; false once the
    // pair is finished.
    bool Forward(TPair& pair, TDir dir);
    void Cut(TPair& pair, TDir dir);
    void Write(TPair& pair, TDir dir, const char* data, size_t len);

    int FListen = -1;
    int FWake[2] = {-1, -1};
    uint16_t FPort = 0;
    std::atomic<uint16_t> FTarget{0};
    std::atomic<int> FAccepted{0};
    std::mutex FMutex; // guards FPlan and FRecords
    TPlan FPlan;
    std::vector<std::string> FRecords; // two per connection: ToServer, ToClient
    std::thread FThread;
};

} // namespace zorvel::test
