// SPDX-License-Identifier: MIT
// A listener whose accept fails for want of descriptors or memory rests for a
// second on the loop's clock instead of spinning on the waiting connection,
// and tells of each pause once, with one box per run and never a box inside
// its own box.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "Loopback.h"
#include "Proxies.h"
#include "TestSupport.h"
#include "zorvel/platform/MessageBox.h"
#include "zorvel/transport/ServerSocket.h"

namespace zorvel {
namespace {

// Fails the next Failures accepts with Errno, then accepts for real.
class TFailingSrvSock : public TSrvSock {
public:
    using TSrvSock::TSrvSock;
    int Errno = EMFILE;
    int Failures = 0;
    int Calls = 0;

protected:
    int AcceptSocket(int Listener) override {
        ++Calls;
        if (Failures > 0) {
            --Failures;
            errno = Errno;
            return -1;
        }
        return TSrvSock::AcceptSocket(Listener);
    }
};

class AcceptPauseTest : public ::testing::TestWithParam<int> {
protected:
    TManualClock Clock;
    TEventLoop Loop{&Clock};
    TFailingSrvSock Srv{Loop};
    std::vector<std::unique_ptr<TMySock>> Accepted;
    std::vector<std::string> Errors;
    int Boxes = 0, Depth = 0, Deepest = 0;
    // What the user's box does while it is open: the program's loop runs on.
    uint64_t BoxOpenMs = 0;
    TMessageBoxHook Previous;
    test::TRawConn Peer;

    void SetUp() override {
        Previous = SetMessageBoxHook([this](const std::string&, const std::string&) {
            ++Boxes;
            Deepest = std::max(Deepest, ++Depth);
            Clock.Elapse(BoxOpenMs);
            --Depth;
        });
        Srv.OnAccept = [this](TObject*, std::unique_ptr<TMySock> s) { Accepted.push_back(std::move(s)); };
        Srv.OnError = [this](TObject*, TErrorType t, const std::string& m) {
            EXPECT_EQ(t, ERR_SOCKET);
            Errors.push_back(m);
        };
        ASSERT_TRUE(Srv.Listen(0));
        Srv.Errno = GetParam();
        ASSERT_TRUE(Peer.Connect(Srv.Port));
    }
    void TearDown() override { SetMessageBoxHook(Previous); }
    // Runs the loop until the waiting connection was tried (the kernel may
    // take a moment to show it), without moving the clock.
    void UntilTried(int calls) {
        ASSERT_TRUE(test::RunUntil(Loop, [&] { return Srv.Calls >= calls; }));
        test::Drain(Loop);
    }
};

TEST_P(AcceptPauseTest, PausesOneSecondAndReportsEachPauseWithOneBoxPerRun) {
    Srv.Failures = 3;
    UntilTried(1);
    EXPECT_TRUE(Srv.Paused());
    EXPECT_EQ(Errors, std::vector<std::string>{"accept() Error, invalid socket"});
    EXPECT_EQ(Boxes, 1);
    // Paused: the connection still waits, and nothing tries it.
    Clock.Elapse(TSrvSock::AcceptPauseMs - 1);
    EXPECT_EQ(Srv.Calls, 1);
    Clock.Elapse(1);
    UntilTried(2);
    EXPECT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Boxes, 1) << "the second pause of a run shows no box";
    Clock.Elapse(TSrvSock::AcceptPauseMs);
    UntilTried(3);
    Clock.Elapse(TSrvSock::AcceptPauseMs);
    UntilTried(4);
    EXPECT_EQ(Accepted.size(), 1u);
    EXPECT_FALSE(Srv.Paused());
    EXPECT_EQ(Errors.size(), 3u);
    // After a success a new run starts with a box of its own.
    test::TRawConn second;
    ASSERT_TRUE(second.Connect(Srv.Port));
    Srv.Failures = 1;
    UntilTried(5);
    EXPECT_EQ(Boxes, 2);
    EXPECT_EQ(Deepest, 1);
}

// The user leaves the box open for ten seconds while failures go on: each
// pause inside it is reported through OnError, none opens a box in the box.
TEST_P(AcceptPauseTest, NoBoxInsideItsOwnBox) {
    Srv.Failures = 1000;
    BoxOpenMs = 10 * TSrvSock::AcceptPauseMs;
    UntilTried(1);
    EXPECT_EQ(Boxes, 1);
    EXPECT_EQ(Deepest, 1);
    EXPECT_GE(Errors.size(), 2u) << "the pauses inside the box are reported";
    EXPECT_LE(Srv.Calls, 12) << "at most one try a second";
    EXPECT_TRUE(Srv.Paused());
    Srv.Failures = 0;
    Clock.Elapse(TSrvSock::AcceptPauseMs);
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return Accepted.size() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Errnos, AcceptPauseTest, ::testing::Values(EMFILE, ENFILE, ENOBUFS, ENOMEM),
                         [](const auto& info) {
                             switch (info.param) {
                             case EMFILE: return std::string("EMFILE");
                             case ENFILE: return std::string("ENFILE");
                             case ENOBUFS: return std::string("ENOBUFS");
                             default: return std::string("ENOMEM");
                             }
                         });

// Another failure (a firewall's EPERM) is no shortage: no pause, a box each.
TEST(AcceptFailure, OtherErrorsDoNotPause) {
    TManualClock clock;
    TEventLoop loop(&clock);
    TFailingSrvSock srv(loop);
    int boxes = 0;
    TMessageBoxHook previous = SetMessageBoxHook([&](const std::string&, const std::string&) { ++boxes; });
    std::vector<std::unique_ptr<TMySock>> accepted;
    srv.OnAccept = [&](TObject*, std::unique_ptr<TMySock> s) { accepted.push_back(std::move(s)); };
    ASSERT_TRUE(srv.Listen(0));
    srv.Errno = EPERM;
    srv.Failures = 2;
    test::TRawConn peer;
    ASSERT_TRUE(peer.Connect(srv.Port));
    ASSERT_TRUE(test::RunUntil(loop, [&] { return accepted.size() == 1; }));
    EXPECT_FALSE(srv.Paused());
    EXPECT_EQ(boxes, 2);
    SetMessageBoxHook(previous);
}

// The real shortage: the process has no descriptor left.
TEST(AcceptFailure, RealDescriptorShortagePausesAndTheConnectionIsTakenLater) {
    TManualClock clock;
    TEventLoop loop(&clock);
    TSrvSock srv(loop);
    std::vector<std::string> boxes;
    TMessageBoxHook previous = SetMessageBoxHook(
        [&](const std::string& caption, const std::string& text) { boxes.push_back(caption + ": " + text); });
    std::vector<std::unique_ptr<TMySock>> accepted;
    srv.OnAccept = [&](TObject*, std::unique_ptr<TMySock> s) { accepted.push_back(std::move(s)); };
    ASSERT_TRUE(srv.Listen(0));
    // One round first, and a shared flag copied as the listener copies its
    // own: UBSan checks the first virtual call of each type through a pipe,
    // which it could not open under the limit.
    loop.RunOnce(0);
    auto warm = std::make_shared<bool>(true);
    std::shared_ptr<bool> copy = warm;
    test::TRawConn peer;
    ASSERT_TRUE(peer.Connect(srv.Port));
    {
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        int next = dup(0); // the lowest free descriptor
        close(next);
        rlimit low = saved;
        low.rlim_cur = static_cast<rlim_t>(next);
        setrlimit(RLIMIT_NOFILE, &low);
        const bool shown = test::RunUntil(loop, [&] { return !boxes.empty(); });
        setrlimit(RLIMIT_NOFILE, &saved);
        ASSERT_TRUE(shown);
    }
    EXPECT_EQ(boxes, std::vector<std::string>{"Error: accept() Error, invalid socket"});
    EXPECT_TRUE(srv.Paused());
    test::Drain(loop);
    EXPECT_TRUE(accepted.empty());
    clock.Elapse(TSrvSock::AcceptPauseMs);
    ASSERT_TRUE(test::RunUntil(loop, [&] { return accepted.size() == 1; }));
    EXPECT_TRUE(srv.Listening());
    EXPECT_EQ(boxes.size(), 1u);
    SetMessageBoxHook(previous);
}

} // namespace
} // namespace zorvel
