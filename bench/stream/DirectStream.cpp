// SPDX-License-Identifier: MIT
// zorvel-direct-stream: texts over a direct connection between two
// controls on one event loop, on 127.0.0.1. The sender keeps a number of
// texts unacknowledged; the receiver unscrambles each and acknowledges it,
// as TICQClient does with a plain message, and every acknowledgement lets
// the next text go. zorvel-bare-stream moves the same bytes on bare sockets.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ProgramInfo.h"
#include "zorvel/direct/DirectClient.h"
#include "zorvel/direct/DirectControl.h"
#include "zorvel/protocol/PeerPackets.h"

using namespace zorvel;

namespace {

// Runs two peers in one thread and times the stream between them. main tells each control where
// the other listens, waits until both ends of the connection are verified, hooks up the two packet
// handlers and sends the first texts itself; after that the handlers keep the stream going while
// main only turns the loop. The counters sent and acked are shared by the lambdas and main, and
// they decide both the next send and the end of the run.
const char* const Usage =
    "usage: zorvel-direct-stream [--messages N] [--in-flight K] [--text-bytes B] [--timeout S]\n"
    "       zorvel-direct-stream --help | -h | --version\n"
    "Texts over a direct connection on 127.0.0.1, K unacknowledged; one JSON line.\n";

constexpr uint32_t SenderUIN = 1000, ReceiverUIN = 2000;

// Both readers work on the unscrambled packet, so UnscramblePeer has to succeed first. The low
// byte comes first: 0x34, 0x12 give 0x1234.
uint16_t SeqOf(const TPacketBuf& Packet) {
    // After the prefix: command, check word, subcommand, the 14 (2 + 1 + 4 + 2 + 2).
    return static_cast<uint16_t>(Packet.Data[11] | Packet.Data[12] << 8);
}

uint16_t SubCommandOf(const TPacketBuf& Packet) {
    return static_cast<uint16_t>(Packet.Data[7] | Packet.Data[8] << 8);
}

// Zero is refused along with bad text, so each option ends up at 1 or more; a first window of 0
// would send nothing and wait for the deadline.
bool Number(const char* text, uint64_t max, uint64_t& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (*end || v > max || v == 0) return false;
    out = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int status =
        zorvel::tools::AnswerStandardOptions(argc, argv, "zorvel-direct-stream", Usage);
    if (status >= 0) return status;
    uint64_t messages = 200000, inFlight = 64, textBytes = 1000, timeout = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* v = i + 1 < argc ? argv[++i] : nullptr;
        bool ok = true;
        if (arg == "--messages") {
            ok = Number(v, 100000000, messages);
        } else if (arg == "--in-flight") {
            ok = Number(v, 4096, inFlight);
        } else if (arg == "--text-bytes") {
            ok = Number(v, 7000, textBytes);
        } else if (arg == "--timeout") {
            ok = Number(v, 3600, timeout);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fputs(Usage, stderr);
            std::fprintf(stderr, "zorvel-direct-stream: bad option %s\n", arg.c_str());
            return 2;
        }
    }

    TEventLoop loop;
    TDirectControl sender(SenderUIN, loop, 0), receiver(ReceiverUIN, loop, 0);
    const uint32_t lo = htonl(INADDR_LOOPBACK);
    sender.AddPeerInfo(ReceiverUIN, 0x1234, lo, lo, receiver.Port());
    receiver.AddPeerInfo(SenderUIN, 0x1234, lo, lo, sender.Port());
    using TClock = std::chrono::steady_clock;
    // One deadline covers the handshake and the stream, so a slow connection leaves less time for
    // the texts.
    const auto deadline = TClock::now() + std::chrono::seconds(timeout);
    auto verified = [](TDirectControl& c) {
        return !c.Clients().empty() && c.Clients()[0]->Verified();
    };
    sender.ConnectPeer(ReceiverUIN);
    while (!(verified(sender) && verified(receiver)) && TClock::now() < deadline) loop.RunOnce(100);
    if (!(verified(sender) && verified(receiver))) {
        std::fprintf(stderr, "zorvel-direct-stream: the connection did not come up\n");
        return 1;
    }

    const std::string text(textBytes, 'x');
    uint64_t sent = 0, acked = 0;
    uint16_t seq = 0;
    // As TICQClient::SendDirectMessage builds a plain text.
    auto sendNext = [&] {
        seq = static_cast<uint16_t>(seq + 1 == 0 ? 1 : seq + 1);
        TPacketBuf buf;
        BuildPeerMsgHead(buf, PeerSubMsg, 1, seq);
        AppendLE(buf, 0, 2);
        AppendZText(buf, text);
        // Comes after the last append, since it works on the bytes up to buf.Len.
        ScramblePeer(buf.Data, buf.Len, PeerVersion);
        sender.SendToPeer(ReceiverUIN, buf, true);
        ++sent;
    };
    receiver.OnPeerPacket = [&](TDirectClient*, uint32_t UIN, TPacketBuf& Packet, uint32_t) {
        // Skips the two-byte prefix; a packet that does not unscramble is dropped and gets no
        // acknowledgement.
        if (!UnscramblePeer(Packet.Data + 2, Packet.Len - 2u, PeerVersion)) return;
        TPacketBuf ack;
        BuildPeerMsgAck(ack, SeqOf(Packet));
        receiver.SendToPeer(UIN, ack);
    };
    sender.OnPeerPacket = [&](TDirectClient*, uint32_t, TPacketBuf& Packet, uint32_t) {
        if (!UnscramblePeer(Packet.Data + 2, Packet.Len - 2u, PeerVersion)) return;
        if (SubCommandOf(Packet) != PeerSubAck) return;
        ++acked;
        // One acknowledgement releases one text, which holds the window steady: with 200000
        // messages and 64 in flight, 64 go out first and the first 199936 acknowledgements each
        // send one more.
        if (sent < messages) sendNext();
    };

    // Taken after the handshake and the set-up of the handlers, so seconds covers the stream
    // alone.
    const auto start = TClock::now();
    while (sent < messages && sent < inFlight) sendNext();
    while (acked < messages && TClock::now() < deadline && verified(sender)) loop.RunOnce(100);
    const double s = std::chrono::duration<double>(TClock::now() - start).count();
    // The rate counts acknowledged texts, so a run stopped by the deadline still reports what got
    // through, and then ends with 1.
    std::printf("{\"messages\":%llu,\"acknowledged\":%llu,\"in_flight\":%llu,\"text_bytes\":%llu,"
                "\"seconds\":%.4f,\"messages_per_s\":%.0f}\n",
                static_cast<unsigned long long>(messages), static_cast<unsigned long long>(acked),
                static_cast<unsigned long long>(inFlight),
                static_cast<unsigned long long>(textBytes), s,
                s > 0 ? static_cast<double>(acked) / s : 0.0);
    return acked == messages ? 0 : 1;
}
