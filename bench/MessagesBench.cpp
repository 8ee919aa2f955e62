// SPDX-License-Identifier: MIT
// Incoming messages handled per second through the client's packet dispatch:
// plain channel-1 messages, and channel-2 messages, each of which is
// acknowledged over a real loopback connection as a live client does.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/protocol/PacketBuf.h"

namespace {

using namespace zorvel;

// --- Packets as a server relays them ---

// Built with the packet buffer's own appenders: what is measured here is the
// reading, not the building.
class TSnac {
public:
    // Appends go in at the buffer's current length and Str copies that many bytes, so the buffer
    // has to start cleared.
    TSnac() { ClearBuf(FBuf); }
    TSnac& BE(uint32_t v, int w) {
        return Do([&] { AppendBE(FBuf, v, w); });
    }
    TSnac& Raw(const std::string& b) {
        return Do([&] { AppendText(FBuf, b); });
    }
    TSnac& TLV(uint16_t type, const std::string& v) {
        return Do([&] { AppendTLVText(FBuf, type, v); });
    }
    TSnac& ZText(const std::string& t) {
        return Do([&] { AppendZText(FBuf, t); });
    }
    std::string Str() const {
        // The explicit length keeps zero bytes, and the copy outlives the temporary TSnac that the
        // chained calls run on.
        return std::string(reinterpret_cast<const char*>(FBuf.Data), FBuf.Len);
    }

private:
    // Runs one append and returns the builder, which is what lets the calls chain in wire order.
    template <class F> TSnac& Do(F f) {
        f();
        return *this;
    }
    TPacketBuf FBuf;
};

const std::string Text = "Are we still on for tonight? I will bring the maps.";

// SNAC(4,7) up to the message's own TLV: cookie, channel, sender, and the
// sender's user information (class, status, online time, sign-on time).
std::string Head(uint16_t channel) {
    // The 9 is the length of the sender text after it, and the 4 counts the TLVs that end this
    // header. The message's own TLV, added by the callers, is not in that count. Values with zero
    // bytes need an explicit length, or the string would end at the first zero.
    return TSnac()
        .BE(0x0004, 2)
        .BE(0x0007, 2)
        .BE(0, 2)
        .BE(0, 4)
        .BE(0x11223344, 4)
        .BE(0x55667788, 4)
        .BE(channel, 2)
        .BE(9, 1)
        .Raw("123456789")
        .BE(0, 2)
        .BE(4, 2)
        .TLV(1, std::string("\x00\x50", 2))
        .TLV(6, std::string(4, '\0'))
        .TLV(0x0F, std::string("\x00\x00\x00\x10", 4))
        .TLV(3, std::string("\x3F\x00\x00\x00", 4))
        .Str();
}

std::string Channel1() {
    // The length field covers the four bytes after it as well as the text: 51 characters give 55,
    // and the whole value is 7 + 2 + 4 + 51 = 64 bytes.
    std::string fragments = TSnac()
                                .Raw(std::string("\x05\x01\x00\x01\x01\x01\x01", 7))
                                .BE(static_cast<uint32_t>(Text.size() + 4), 2)
                                .BE(0, 4)
                                .Raw(Text)
                                .Str();
    return Head(1) + TSnac().TLV(2, fragments).Str();
}

std::string Channel2() {
    // The lengths inside this block are little-endian: 1B 00 is 27, covering 2 + 16 + 9 bytes, and
    // 0E 00 is 14, covering 2 + 12. For the same reason BE(0x0100, 2) stands for a little-endian
    // 1. Resizing a run means changing its length too.
    std::string block = TSnac()
                            .Raw(std::string("\x1B\x00\x08\x00", 4))
                            .Raw(std::string(16, '\0'))
                            .Raw(std::string("\x00\x00\x03\x00\x00\x00\x00\xFF\xE0", 9))
                            .Raw(std::string("\x0E\x00\xFF\xE0", 4))
                            .Raw(std::string(12, '\0'))
                            .BE(0x0100, 2) // plain message, no flags
                            .BE(0x0000, 2)
                            .BE(0x0100, 2)
                            .ZText(Text)
                            .BE(0, 4)
                            .BE(0xFFFFFF00, 4)
                            .Str();
    // Built from the inside out, since each TLV needs its finished value. The eight cookie bytes
    // repeat those in Head.
    std::string rendezvous = TSnac()
                                 .BE(0, 2)
                                 .BE(0x11223344, 4)
                                 .BE(0x55667788, 4)
                                 .Raw(std::string(16, '\0'))
                                 .TLV(0x0A, std::string("\x00\x01", 2))
                                 .TLV(0x0F, "")
                                 .TLV(0x2711, block)
                                 .Str();
    return Head(2) + TSnac().TLV(5, rendezvous).Str();
}

// --- A client logged in over loopback ---

// The server side only listens and throws away what the client sends.
class TLoggedInClient {
public:
    TLoggedInClient() {
        FListener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(FListener, reinterpret_cast<sockaddr*>(&addr), len);
        listen(FListener, 1);
        // Port 0 was bound, so the port the system picked has to be read back before the client
        // can be pointed at it.
        getsockname(FListener, reinterpret_cast<sockaddr*>(&addr), &len);

        Client = std::make_unique<TICQClient>(nullptr, FLoop);
        Client->ICQServer = "127.0.0.1";
        Client->ICQPort = ntohs(addr.sin_port);
        Client->UIN = 1000;
        Client->OnPktParse = [](TObject*, const void*, uint32_t, bool) {};
        Client->Login(0);
        pollfd p{FListener, POLLIN, 0};
        // Client and listener share this thread, so the accept is tried only once poll reports a
        // connection; a blocking accept would stop the loop that drives the connect. It gives up
        // after 1000 turns.
        for (int i = 0; i < 1000 && FServer < 0; ++i) {
            FLoop.RunOnce(1);
            if (poll(&p, 1, 0) == 1) FServer = accept(FListener, nullptr, nullptr);
        }
        // Drain reads until nothing is left, which on a blocking socket would hang.
        if (FServer >= 0) fcntl(FServer, F_SETFL, O_NONBLOCK);
        for (int i = 0; i < 10; ++i) FLoop.RunOnce(1);
        Feed(std::string("\x00\x09\x00\x03\x00\x00\x00\x00\x00\x00", 10));
        Drain();
    }
    ~TLoggedInClient() {
        // Members are destroyed in reverse order, so FLoop would go before Client, which was built
        // on it; the client is therefore released first.
        Client.reset();
        if (FServer >= 0) close(FServer);
        close(FListener);
    }
    // Having received bytes shows that the client's output really reaches the server side.
    bool Ready() const { return FServer >= 0 && Client->LoggedIn() && FReceived > 0; }

    void Feed(const std::string& snac) {
        // Goes straight to the dispatcher, bypassing the socket, so incoming messages cost no
        // system call to read. The length is 16 bits, which limits a SNAC to 65,535 bytes.
        TFLAPHead head{0x2A, 2, 0, static_cast<uint16_t>(snac.size())};
        Client->DispatchFLAP(head, reinterpret_cast<const uint8_t*>(snac.data()));
    }
    // Lets the client write what it queued, and reads it all on the server side.
    void Drain() {
        char buf[65536];
        for (;;) {
            FLoop.RunOnce(0);
            ssize_t n = FServer >= 0 ? recv(FServer, buf, sizeof buf, 0) : -1;
            // Ends on an empty socket, a closed one, or no server connection at all.
            if (n <= 0) break;
            FReceived += static_cast<size_t>(n);
        }
    }
    size_t Received() const { return FReceived; }

    std::unique_ptr<TICQClient> Client;

private:
    TEventLoop FLoop;
    int FListener = -1;
    int FServer = -1;
    size_t FReceived = 0;
};

void RunMessages(benchmark::State& state, const std::string& snac) {
    TLoggedInClient c;
    if (!c.Ready()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    size_t messages = 0;
    c.Client->OnMessageRecv = [&](TObject*, const std::string& Msg, const std::string&) {
        messages += !Msg.empty();
    };
    // Leaves the bytes sent during login out of the per-message figure.
    const size_t before = c.Received();
    size_t n = 0;
    for (auto _ : state) {
        c.Feed(snac);
        // Emptying the connection every 256 messages keeps unsent output from piling up; this time
        // is part of the measurement.
        if (++n % 256 == 0) c.Drain();
    }
    // Collects what the last messages, up to 255 of them, left behind before the bytes are
    // counted.
    c.Drain();
    if (messages != n) state.SkipWithError("a message was not reported");
    state.SetItemsProcessed(static_cast<int64_t>(n));
    state.counters["ack_bytes_per_msg"] =
        n ? static_cast<double>(c.Received() - before) / static_cast<double>(n) : 0;
}

void BM_IncomingChannel1(benchmark::State& state) {
    RunMessages(state, Channel1());
}
BENCHMARK(BM_IncomingChannel1);

// Each message also builds and sends its acknowledgement.
void BM_IncomingChannel2(benchmark::State& state) {
    // The packet is built once, before timing starts, and the same bytes are fed on every
    // iteration.
    RunMessages(state, Channel2());
}
BENCHMARK(BM_IncomingChannel2);

} // namespace
