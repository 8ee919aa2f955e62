// SPDX-License-Identifier: MIT
// FLAP framing of TICQNet: fixed cases, a byte-wise reference over random
// streams in random splits, and handlers that reset or destroy the connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Proxies.h"
#include "TestSupport.h"
#include "zorvel/client/ICQNet.h"

namespace zorvel {
namespace {

using test::Hex;
using test::ToHex;

// Both 16-bit fields go out high byte first. The default number 0x0102 has two different bytes, so
// a swapped order would show: it must come back as 258, not 513. Data of more than 65535 bytes
// would declare a length cut to its low 16 bits.
std::string Flap(uint8_t channel, const std::string& data, uint16_t seq = 0x0102,
                 uint8_t start = 0x2A) {
    std::string p;
    p += static_cast<char>(start);
    p += static_cast<char>(channel);
    p += static_cast<char>(seq >> 8);
    p += static_cast<char>(seq & 0xFF);
    p += static_cast<char>(data.size() >> 8 & 0xFF);
    p += static_cast<char>(data.size() & 0xFF);
    return p + data;
}

// What a byte-at-a-time framer reports for a stream, in the same words as
// the recorder below: the observable behaviour TICQNet must keep. Nothing is
// framed after a fault (until a new connection).
std::vector<std::string> ReferenceFraming(const std::string& stream) {
    std::vector<std::string> log;
    std::string buf;
    size_t dataLen = 0;
    bool headDone = false;
    for (char c : stream) {
        buf += c;
        // The length is judged once, as soon as the sixth byte is in, so an oversized packet is
        // reported without waiting for its data.
        if (buf.size() >= 6 && !headDone) {
            headDone = true;
            // Without the casts a byte of 0x80 or more could be sign-extended where char is
            // signed. Bytes 20 01 give 0x2001 = 8193, the smallest length refused.
            dataLen = static_cast<uint8_t>(buf[4]) << 8 | static_cast<uint8_t>(buf[5]);
            if (dataLen > 8192) {
                log.push_back("error Length of received packet exceeds maximum supported by "
                              "protocol. Len = " +
                              std::to_string(dataLen));
                log.push_back("disconnect");
                return log;
            }
        }
        // Tested in the same pass that read the header, so a packet without data (0 + 6 == 6) ends
        // on its sixth byte. The start marker is looked at only here, after the length, so a
        // packet wrong in both reports only its length.
        if (headDone && dataLen + 6 == buf.size()) {
            if (static_cast<uint8_t>(buf[0]) != 0x2A) {
                log.push_back("error Received malformed packet");
                log.push_back("disconnect");
                return log;
            }
            log.push_back("dump " + ToHex(buf));
            log.push_back(
                "packet ch" + std::to_string(static_cast<uint8_t>(buf[1])) + " seq" +
                std::to_string(static_cast<uint8_t>(buf[2]) << 8 | static_cast<uint8_t>(buf[3])) +
                " " + ToHex(buf.substr(6)));
            buf.clear();
            headDone = false;
            dataLen = 0;
        }
    }
    // Bytes of an unfinished packet may be left in buf; they leave no entry in the log.
    return log;
}

// Feed hands blocks straight to DataReceived, and the handlers turn what comes out into lines of
// Log. The loop is not run in these tests, so everything expected must happen inside the calls
// themselves.
class FramingTest : public ::testing::Test {
protected:
    FramingTest() { ResetNet(); }
    // A fresh connection with an open handle, so that the Disconnect of a
    // fault is observable, and recorders on every event.
    void ResetNet() {
        FNet = std::make_unique<TICQNet>(FLoop);
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // FPeer is -1 only before the first call; later calls, one per random round, close the
        // peer of the connection just replaced.
        if (FPeer != -1) close(FPeer);
        FPeer = fds[1];
        FNet->AttachSocket(fds[0]);
        Log.clear();
        FNet->OnPktDump = [this](TObject* sender, const void* buf, uint32_t len, bool in) {
            EXPECT_EQ(sender, FNet.get());
            EXPECT_TRUE(in);
            Log.push_back("dump " + ToHex(buf, len));
            // This comes last because OnDump may destroy FNet, and with it the handler that is
            // running; nothing captured may be used afterwards. OnDump itself belongs to the
            // fixture and outlives the net.
            if (OnDump) OnDump();
        };
        FNet->OnFLAPPacket = [this](TFLAPHead& head, const uint8_t* data) {
            EXPECT_EQ(head.Start, 0x2A);
            Log.push_back("packet ch" + std::to_string(head.Channel) + " seq" +
                          std::to_string(head.Seq) + " " + ToHex(data, head.DataLen));
            if (OnPacket) OnPacket();
        };
        FNet->OnError = [this](TObject* sender, TErrorType type, const std::string& msg) {
            EXPECT_EQ(sender, FNet.get());
            EXPECT_EQ(type, ERR_PROTOCOL);
            Log.push_back("error " + msg);
        };
        FNet->OnDisconnect = [this](TObject*) { Log.push_back("disconnect"); };
    }
    // The net goes first, while Log and the hooks its handlers use still exist. Left to the
    // implicit order, those members, declared after FNet, would be destroyed before it.
    ~FramingTest() override {
        FNet.reset();
        close(FPeer);
    }

    void Feed(const std::string& bytes) {
        FNet->DataReceived(reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<int>(bytes.size()));
    }
    // Feeds bytes in blocks whose sizes cycle through sizes.
    void FeedSplit(const std::string& bytes, const std::vector<size_t>& sizes) {
        // With sizes {3, 5}, ten bytes arrive as blocks of 3, 5 and 2. The list must not be empty,
        // and its sizes must not all be zero, or the loop would never end. Blocks after a fault
        // are still fed, so the net has to ignore them.
        size_t pos = 0;
        for (size_t i = 0; pos < bytes.size(); ++i) {
            size_t n = std::min(sizes[i % sizes.size()], bytes.size() - pos);
            Feed(bytes.substr(pos, n));
            pos += n;
        }
    }

    TEventLoop FLoop;
    std::unique_ptr<TICQNet> FNet;
    int FPeer = -1;
    std::vector<std::string> Log;
    std::function<void()> OnDump;
    std::function<void()> OnPacket;
};

TEST_F(FramingTest, PacketSplitInsideHeaderIsDeliveredOnceComplete) {
    std::string p = Flap(2, Hex("00 01 00 03"));
    Feed(p.substr(0, 3));
    EXPECT_TRUE(Log.empty());
    Feed(p.substr(3));
    EXPECT_EQ(Log, (std::vector<std::string>{"dump 2A 02 01 02 00 04 00 01 00 03",
                                             "packet ch2 seq258 00 01 00 03"}));
}

TEST_F(FramingTest, TwoPacketsInOneBlockComeInOrderEachAfterItsDump) {
    Feed(Flap(1, Hex("00 00 00 01"), 7) + Flap(5, "", 8));
    EXPECT_EQ(Log, (std::vector<std::string>{"dump 2A 01 00 07 00 04 00 00 00 01",
                                             "packet ch1 seq7 00 00 00 01",
                                             "dump 2A 05 00 08 00 00", "packet ch5 seq8 "}));
}

// A packet without data must not wait for a first byte of the next one to be noticed as complete.
TEST_F(FramingTest, HeaderOnlyPacketIsDeliveredWithItsSixthByte) {
    std::string p = Flap(5, "");
    Feed(p.substr(0, 5));
    EXPECT_TRUE(Log.empty());
    Feed(p.substr(5));
    ASSERT_EQ(Log.size(), 2u);
    EXPECT_EQ(Log[1], "packet ch5 seq258 ");
}

TEST_F(FramingTest, LargestDataLengthIsAcceptedOneMoreIsRefused) {
    Feed(Flap(2, std::string(8192, 'x')));
    ASSERT_EQ(Log.size(), 2u);
    Log.clear();
    // The header alone, declaring 0x2001 = 8193 bytes, raises the fault; the text behind it in the
    // block must add nothing to the log.
    Feed(Hex("2A 02 00 00 20 01") + "trailing bytes of the same block");
    EXPECT_EQ(Log, (std::vector<std::string>{
                       "error Length of received packet exceeds maximum supported by protocol. "
                       "Len = 8193",
                       "disconnect"}));
    EXPECT_FALSE(FNet->Connected());
}

TEST_F(FramingTest, WrongStartMarkerIsNoticedOnlyWhenTheDeclaredLengthIsIn) {
    std::string p = Flap(2, std::string(10, 'a'), 0, 0x2B);
    // The packet is 6 + 10 = 16 bytes long, so after 15 the wrong marker must still be unreported,
    // as in the reference.
    Feed(p.substr(0, 15));
    EXPECT_TRUE(Log.empty());
    Feed(p.substr(15, 1));
    EXPECT_EQ(Log, (std::vector<std::string>{"error Received malformed packet", "disconnect"}));
}

TEST_F(FramingTest, NothingIsFramedAfterAFaultUntilTheNextConnect) {
    test::TRawListener listener;
    Feed(Flap(2, "x", 0, 0x2B));
    Log.clear();
    // What still arrives belongs to a stream that is out of step.
    Feed(Flap(2, "more"));
    EXPECT_TRUE(Log.empty());

    FNet->Host = "127.0.0.1";
    FNet->Port = listener.Port();
    FNet->Connect();
    // Fed right after Connect, without running the loop: the call to Connect itself has to clear
    // the fault, not the completion of the connection.
    Feed(Flap(3, "ok", 9));
    EXPECT_EQ(Log,
              (std::vector<std::string>{"dump 2A 03 00 09 00 02 6F 6B", "packet ch3 seq9 6F 6B"}));
}

TEST_F(FramingTest, ConnectInTheMiddleOfAPacketStartsAFreshHeader) {
    test::TRawListener listener;
    // Eight bytes are the header and "ab", which leaves four bytes of data awaited. Were that
    // state kept, the start of the next packet would be taken as the missing data.
    Feed(Flap(2, "abcdef").substr(0, 8));
    FNet->Host = "127.0.0.1";
    FNet->Port = listener.Port();
    FNet->Connect();
    Feed(Flap(4, ""));
    EXPECT_EQ(Log, (std::vector<std::string>{"dump 2A 04 01 02 00 00", "packet ch4 seq258 "}));
}

// Random streams of packets of every size, sometimes ending in a fault, in
// random splits (one byte at a time among them) against the byte-wise rule.
TEST_F(FramingTest, AnySplitOfAnyStreamBehavesAsByteWiseFraming) {
    // The fixed seed lets a failing round be repeated with the same build.
    std::mt19937 rng(20240501);
    for (int round = 0; round < 120; ++round) {
        std::string stream;
        int packets = static_cast<int>(rng() % 12);
        for (int i = 0; i < packets; ++i) {
            size_t len = 0;
            switch (rng() % 5) {
            case 0: len = 0; break;
            case 1: len = rng() % 16; break;
            case 2: len = rng() % 600; break;
            // Gives 8190 to 8192, the top of the accepted range.
            case 3: len = 8192 - rng() % 3; break;
            default: len = rng() % 3000; break;
            }
            std::string data(len, '\0');
            for (char& c : data) c = static_cast<char>(rng());
            stream += Flap(static_cast<uint8_t>(rng() % 6), data, static_cast<uint16_t>(rng()));
        }
        switch (rng() % 6) {
        // Setting the lowest bit makes the marker odd, so it can never be the valid 0x2A, which is
        // even.
        case 0: stream += Flap(2, "bad", 0, static_cast<uint8_t>(rng() | 1)); break;
        case 1:
            // The high length byte runs from 0x20 to 0xEF and the low one is 1, so the declared
            // length is at least 8193 and is always refused.
            stream += Hex("2A 02 00 00") + static_cast<char>(0x20 + rng() % 0xD0) + "\x01";
            break;
        // The whole packet has 15 bytes and at most 13 are kept, so it is never complete.
        case 2: stream += Flap(2, "cut short").substr(0, rng() % 14); break;
        default: break;
        }
        // Shows what happens past the ending: nothing after a fault, a normal packet after a whole
        // stream. After a cut its first bytes fill the gap: with 13 of 15 bytes kept, 2A 02
        // complete the old packet, and 01 02 00 05 61 66 is then read as a header declaring 0x6166
        // = 24934 bytes, a length fault.
        stream += Flap(2, "after");

        std::vector<size_t> splits;
        // Every fourth round goes byte by byte; the others cycle through eight block sizes of 1 to
        // 1200 bytes.
        if (round % 4 == 0)
            splits = {1};
        else
            for (int i = 0; i < 8; ++i) splits.push_back(1 + rng() % 1200);

        ResetNet();
        FeedSplit(stream, splits);
        ASSERT_EQ(Log, ReferenceFraming(stream)) << "round " << round;
    }
}

// --- Handlers that end the connection or the object ---------------------------

TEST_F(FramingTest, HandlerThatDestroysTheConnectionEndsTheBlock) {
    OnPacket = [this] { FNet.reset(); };
    Feed(Flap(2, "one") + Flap(2, "two"));
    // The two entries are the dump and the delivery of "one". After the handler returns,
    // DataReceived must not touch the destroyed object or go on to "two".
    EXPECT_EQ(Log.size(), 2u);
}

TEST_F(FramingTest, DumpHandlerThatDestroysTheConnectionPreventsTheDelivery) {
    OnDump = [this] { FNet.reset(); };
    Feed(Flap(2, "one") + Flap(2, "two"));
    EXPECT_EQ(Log, (std::vector<std::string>{"dump 2A 02 01 02 00 03 6F 6E 65"}));
}

TEST_F(FramingTest, HandlerThatReconnectsDropsTheRestOfTheOldStream) {
    test::TRawListener listener;
    FNet->Host = "127.0.0.1";
    FNet->Port = listener.Port();
    OnPacket = [this] {
        OnPacket = nullptr;
        FNet->Connect();
    };
    // Besides the whole packet "old", the block ends in four bytes of a header. If these survived
    // the reconnect, "new" would be framed out of step.
    Feed(Flap(4, "bye") + Flap(2, "old") + Flap(2, "xx").substr(0, 4));
    Feed(Flap(1, "new"));
    EXPECT_EQ(Log, (std::vector<std::string>{
                       "dump 2A 04 01 02 00 03 62 79 65", "packet ch4 seq258 62 79 65",
                       "dump 2A 01 01 02 00 03 6E 65 77", "packet ch1 seq258 6E 65 77"}));
}

TEST_F(FramingTest, HandlerThatDisconnectsDropsTheRestOfTheBlock) {
    OnPacket = [this] { FNet->Disconnect(); };
    Feed(Flap(4, "") + Flap(2, "late"));
    EXPECT_EQ(Log, (std::vector<std::string>{"dump 2A 04 01 02 00 00", "packet ch4 seq258 ",
                                             "disconnect"}));
}

// A handler running a nested loop (a modal notice) may receive the next
// block before the current one is done: the stream must keep its order.
TEST_F(FramingTest, BytesArrivingInsideAHandlerFollowTheBytesStillWaiting) {
    std::string p2 = Flap(2, "second");
    OnPacket = [&] {
        OnPacket = nullptr;
        // The five bytes of p2 at the end of the outer block are still waiting when this runs.
        // Framed ahead of them, the nested block would begin with the last length byte of "second"
        // instead of a start marker.
        Feed(p2.substr(5) + Flap(2, "third"));
    };
    Feed(Flap(2, "first") + p2.substr(0, 5));
    std::vector<std::string> packets;
    // Only the deliveries are compared, since the order of the packets is the point here; the dump
    // lines are left out.
    for (const std::string& l : Log)
        if (l.rfind("packet", 0) == 0) packets.push_back(l);
    EXPECT_EQ(packets, (std::vector<std::string>{"packet ch2 seq258 " + ToHex("first"),
                                                 "packet ch2 seq258 " + ToHex("second"),
                                                 "packet ch2 seq258 " + ToHex("third")}));
}

} // namespace
} // namespace zorvel
