// SPDX-License-Identifier: MIT
// Answers that the handlers of one received block send leave together: on a
// real loopback connection, the far side gets every byte, in order, also
// when a handler waits in a nested loop, closes or destroys the connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "Loopback.h"
#include "TestSupport.h"
#include "zorvel/client/ICQNet.h"

namespace zorvel {
namespace {

using test::RunUntil;

std::string Flap(uint8_t channel, const std::string& data) {
    std::string p = {0x2A, static_cast<char>(channel), 0, 1, static_cast<char>(data.size() >> 8),
                     static_cast<char>(data.size() & 0xFF)};
    return p + data;
}

class AnswerBurstTest : public ::testing::Test {
protected:
    AnswerBurstTest() {
        int listener = test::ListenLoopback();
        Peer = test::ConnectLoopback(test::BoundPort(listener));
        int fd = accept(listener, nullptr, nullptr);
        close(listener);
        Net = std::make_unique<TICQNet>(Loop);
        Net->AttachSocket(fd);
        Loop.Select(fd, FD_READ | FD_WRITE | FD_CLOSE, Net->NotifyTarget(), SocketNotify);
        EXPECT_TRUE(RunUntil(Loop, [&] { return Net->Sock().CanWrite(); }));
    }
    ~AnswerBurstTest() override { close(Peer); }

    // Sends a packet from the far side; each one makes the handler run.
    void Ask(const std::string& data) {
        std::string p = Flap(2, data);
        ASSERT_EQ(send(Peer, p.data(), p.size(), 0), static_cast<ssize_t>(p.size()));
    }
    // What has reached the far side so far, without waiting.
    const std::string& Heard() {
        char buf[4096];
        ssize_t n;
        while ((n = recv(Peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) FHeard.append(buf, size_t(n));
        return FHeard;
    }
    bool Closed() {
        char c;
        return recv(Peer, &c, 1, MSG_DONTWAIT) == 0;
    }
    // Each packet is answered with the three packets a, b and c.
    void AnswerThree(const std::function<void()>& then) {
        Net->OnFLAPPacket = [this, then](TFLAPHead&, const uint8_t*) {
            for (const char* answer : {"a", "b", "c"}) {
                std::string p = Flap(2, answer);
                Net->Send(p.data(), static_cast<uint32_t>(p.size()));
            }
            if (then) then();
        };
    }
    const std::string Three = Flap(2, "a") + Flap(2, "b") + Flap(2, "c");

    TEventLoop Loop;
    std::unique_ptr<TICQNet> Net;
    int Peer = -1;

private:
    std::string FHeard;
};

TEST_F(AnswerBurstTest, AnswersOfOneBlockArriveWholeAndInOrder) {
    AnswerThree(nullptr);
    Ask("1");
    Ask("2");
    ASSERT_TRUE(RunUntil(Loop, [&] { return Heard().size() >= 2 * Three.size(); }));
    EXPECT_EQ(Heard(), Three + Three);
}

// A modal notice inside the handler: the nested loop sends what waits before
// it waits itself, so an answer the handler waits for can come.
TEST_F(AnswerBurstTest, HandlerWaitingInANestedLoopHasSentItsAnswers) {
    bool heard = false;
    AnswerThree([&] { heard = RunUntil(Loop, [&] { return Heard() == Three; }, 5000); });
    Ask("1");
    ASSERT_TRUE(RunUntil(Loop, [&] { return Net->OnFLAPPacket == nullptr || heard; }));
    EXPECT_TRUE(heard);
}

TEST_F(AnswerBurstTest, AnswersBeforeADisconnectLeaveBeforeTheClose) {
    AnswerThree([&] { Net->Disconnect(); });
    Ask("1");
    ASSERT_TRUE(RunUntil(Loop, [&] { return !Net->Connected(); }));
    ASSERT_TRUE(RunUntil(Loop, [&] { return Heard() == Three; }, 2000));
    EXPECT_TRUE(Closed());
}

TEST_F(AnswerBurstTest, AnswersBeforeTheConnectionIsDestroyedLeaveAllTheSame) {
    AnswerThree([&] { Net.reset(); });
    Ask("1");
    ASSERT_TRUE(RunUntil(Loop, [&] { return !Net; }));
    ASSERT_TRUE(RunUntil(Loop, [&] { return Heard() == Three; }, 2000));
}

} // namespace
} // namespace zorvel
