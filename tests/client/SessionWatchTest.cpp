// SPDX-License-Identifier: MIT
// A logged-in session on the manual clock: the keep-alive when we have been
// quiet, and the end of a session whose server stops reading, stops in the
// middle of a packet or falls silent.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "ClientFixture.h"

namespace zorvel::test {
namespace {

using Strings = std::vector<std::string>;

const Strings TimedOut{"OnError 5 Connection timed out", "OnConnectionFailed"};

class SessionWatchTest : public ClientTest {
protected:
    void SetUp() override {
        CompleteLogin();
        ASSERT_TRUE(Client->LoggedIn());
        TakeSent();
        TakeEvents();
    }
    // The kinds of the packets sent while ms passed.
    Strings SentDuring(uint64_t ms) {
        Clock.Elapse(ms);
        Drain(Loop);
        return Kinds(TakeSent());
    }
    // The server says something that is no answer to anything.
    void ServerSpeaks() { ServerSends(*MainConn, Flap(5, "")); }
};

TEST_F(SessionWatchTest, KeepAliveOnlyAfterAMinuteOfOurSilence) {
    struct Step {
        const char* What;
        uint64_t ElapseMs;
        bool SendMessage; // first, then the time passes
        Strings Sent;
    };
    const Step steps[] = {
        {"quiet a minute less a millisecond", 59999, false, {}},
        {"the minute is up", 1, false, {"ch5"}},
        {"half a minute", 30000, false, {}},
        {"a message, then a minute less a millisecond", 59999, true, {"4/6"}},
        {"a minute from the message", 1, false, {"ch5"}},
    };
    for (const Step& s : steps) {
        if (s.SendMessage) Client->SendMessage(42, "hi");
        EXPECT_EQ(SentDuring(s.ElapseMs), s.Sent) << s.What;
        ServerSpeaks(); // the silence limit is not what this is about
    }
    // Off: nothing goes out however long we are quiet.
    Client->KeepAliveInterval = 0;
    Clock.Elapse(60000); // the watch armed before looks once more
    TakeSent();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(SentDuring(TICQClient::SilenceTimeMs / 2).empty());
        ServerSpeaks();
    }
    EXPECT_TRUE(Client->LoggedIn());
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(SessionWatchTest, SilentServerEndsTheSessionAfterThreeMinutes) {
    Clock.Elapse(100000);
    ServerSpeaks(); // the three minutes run from here
    Clock.Elapse(TICQClient::SilenceTimeMs - 1);
    EXPECT_TRUE(Client->LoggedIn());
    EXPECT_TRUE(TakeEvents().empty());
    Clock.Elapse(1);
    EXPECT_EQ(TakeEvents(), TimedOut);
    EXPECT_FALSE(Client->LoggedIn());
    EXPECT_FALSE(Client->Net().Connected());
    Clock.Elapse(TICQClient::SilenceTimeMs);
    EXPECT_TRUE(TakeEvents().empty()) << "ends once";
}

// A header announcing 8,000 bytes, then a byte a second: never silent, and
// still ended a minute after the packet began.
TEST_F(SessionWatchTest, PacketThatNeverCompletesEndsTheSession) {
    ASSERT_TRUE(MainConn->Send(Flap(2, std::string(8000, 'x')).substr(0, 7)));
    ASSERT_TRUE(RunUntil(Loop, [&] { return Client->Net().PacketPending(); }));
    for (uint32_t s = 1; s < TICQClient::PacketTimeMs / 1000; ++s) {
        Clock.Elapse(1000);
        ASSERT_TRUE(MainConn->Send("y"));
        ASSERT_TRUE(RunUntil(Loop, [&] { return Client->Net().LastReceiveMs() == Clock.NowMs(); }));
    }
    EXPECT_TRUE(Client->LoggedIn());
    EXPECT_TRUE(TakeEvents().empty());
    Clock.Elapse(1000);
    EXPECT_EQ(TakeEvents(), TimedOut);
}

// A server that reads nothing: the queue stops at 4 MiB, a request beyond
// it is refused whole, and a minute without a byte taken ends the session.
TEST_F(SessionWatchTest, ServerThatStopsReading) {
    // Small kernel buffers on both sides, so the queue fills soon.
    int small = 4096;
    setsockopt(Client->Net().Sock().Socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(MainConn->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string text(MaxMessageLen, 'q');
    const TClSock& sock = Client->Net().Sock();
    int sent = 0;
    while (sock.QueuedBytes() <= TICQClient::MaxQueuedBytes && sent < 100000) {
        Client->SendMessage(42, text);
        ++sent;
    }
    ASSERT_GT(sock.QueuedBytes(), TICQClient::MaxQueuedBytes);
    EXPECT_TRUE(TakeEvents().empty());
    TakeSent();
    const size_t queued = sock.QueuedBytes();
    const uint16_t seq = Client->Seq();
    Client->SendMessage(42, "one more");
    Client->RequestServerList();
    EXPECT_EQ(TakeEvents(), (Strings{"OnError 1 Server is not reading: message not sent",
                                     "OnError 1 Server is not reading: message not sent"}));
    EXPECT_EQ(sock.QueuedBytes(), queued) << "nothing queued";
    EXPECT_EQ(Client->Seq(), seq) << "no sequence number used";
    EXPECT_TRUE(TakeSent().empty());

    Clock.Elapse(TICQClient::DrainTimeMs - 1);
    EXPECT_TRUE(Client->LoggedIn());
    TakeEvents(); // the keep-alive it tried on the way
    Clock.Elapse(1);
    EXPECT_EQ(TakeEvents(), TimedOut);
    EXPECT_FALSE(Client->Net().Connected());
}

} // namespace
} // namespace zorvel::test
