// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Loopback.h"
#include "TestSupport.h"
#include "zorvel/platform/EventLoop.h"

using namespace zorvel;
using zorvel::test::Drain;
using zorvel::test::RunUntil;

namespace {

// A sink that writes down everything it receives.
struct TRecorder {
    std::vector<TNotifyMsg> Got;
    TNotifySink Sink;
    explicit TRecorder(TEventLoop& loop)
        : Sink(loop, [this](const TNotifyMsg& m) { Got.push_back(m); }) {}
    // The socket events received, in order.
    std::vector<uint32_t> Events() const {
        std::vector<uint32_t> out;
        for (const auto& m : Got) out.push_back(SelectEvent(m.LParam));
        return out;
    }
};

class LoopTest : public ::testing::Test {
protected:
    TManualClock Clock;
    TEventLoop Loop{&Clock};
    std::vector<int> Fds;

    ~LoopTest() override {
        for (int fd : Fds) close(fd);
    }
    int Keep(int fd) {
        Fds.push_back(fd);
        return fd;
    }
    void Close(int& fd) {
        std::erase(Fds, fd);
        close(fd);
        fd = -1;
    }
    // A listening socket on 127.0.0.1 and an ephemeral port.
    int Listen(uint16_t& port) {
        int fd = Keep(test::ListenLoopback());
        EXPECT_GE(fd, 0);
        port = test::BoundPort(fd);
        return fd;
    }
    // Selects a fresh socket like the client socket does, then connects it.
    int ConnectSelected(uint16_t port, TNotifySink& sink) {
        int fd = Keep(socket(AF_INET, SOCK_STREAM, 0));
        EXPECT_TRUE(Loop.Select(fd, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE, sink, 0x420));
        sockaddr_in a = test::LoopbackAddress(port);
        int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        EXPECT_TRUE(rc == 0 || errno == EINPROGRESS);
        return fd;
    }
    // A connected pair: the selected client side and the accepted side (blocking).
    std::pair<int, int> ConnectedPair(TRecorder& rec) {
        uint16_t port;
        int lfd = Listen(port);
        int cfd = ConnectSelected(port, rec.Sink);
        EXPECT_TRUE(RunUntil(Loop, [&] { return !rec.Got.empty(); }));
        int sfd = Keep(accept(lfd, nullptr, nullptr));
        rec.Got.clear();
        Drain(Loop);
        rec.Got.clear();
        return {cfd, sfd};
    }
};

TEST_F(LoopTest, PostsArriveInOrderAndDieWithTheirSink) {
    TRecorder a(Loop);
    auto b = std::make_unique<TRecorder>(Loop);
    Loop.Post(a.Sink, WM_USER + 1, 1, 10);
    Loop.Post(b->Sink, WM_USER + 2, 2, 20);
    Loop.Post(a.Sink, WM_USER + 3, 3, 30);
    EXPECT_EQ(Loop.NextTimeoutMs(), 0);
    b.reset();
    EXPECT_TRUE(Loop.RunOnce(0));
    ASSERT_EQ(a.Got.size(), 2u);
    EXPECT_EQ(a.Got[0].Code, WM_USER + 1u);
    EXPECT_EQ(a.Got[0].WParam, 1u);
    EXPECT_EQ(a.Got[0].LParam, 10);
    EXPECT_EQ(a.Got[1].Code, WM_USER + 3u);
    EXPECT_EQ(Loop.NextTimeoutMs(), -1);
    EXPECT_FALSE(Loop.RunOnce(0));
}

TEST_F(LoopTest, PostFromHandlerWaitsForTheNextRound) {
    int seen = 0;
    std::unique_ptr<TNotifySink> sink;
    sink = std::make_unique<TNotifySink>(Loop, [&](const TNotifyMsg&) {
        if (++seen < 3) Loop.Post(*sink, WM_USER, 0, 0);
    });
    Loop.Post(*sink, WM_USER, 0, 0);
    EXPECT_TRUE(Loop.RunOnce(0));
    EXPECT_EQ(seen, 1);
    // The descriptor that an outer loop waits on stays readable while work is queued.
    pollfd p{Loop.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1);
    Drain(Loop);
    EXPECT_EQ(seen, 3);
    p.revents = 0;
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

TEST_F(LoopTest, DescriptorHandedOutFirstShowsLaterPosts) {
    // As the desktop program's bridge: the descriptor is taken before any
    // work exists, and a post made outside any RunOnce must wake it.
    pollfd p{Loop.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    int seen = 0;
    TNotifySink sink(Loop, [&](const TNotifyMsg&) { ++seen; });
    Loop.Post(sink, WM_USER, 0, 0);
    EXPECT_EQ(poll(&p, 1, 0), 1);
    Drain(Loop);
    EXPECT_EQ(seen, 1);
    p.revents = 0;
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

TEST_F(LoopTest, SinkDestroyedInsideItsHandlerGetsNothingMore) {
    int calls = 0;
    std::unique_ptr<TNotifySink> sink;
    sink = std::make_unique<TNotifySink>(Loop, [&](const TNotifyMsg&) {
        ++calls;
        sink.reset(); // frees the sink whose handler is running
    });
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int cfd = Keep(sv[0]);
    int sfd = Keep(sv[1]);
    ASSERT_TRUE(Loop.Select(cfd, FD_READ | FD_CLOSE, *sink, 0x420));
    ASSERT_EQ(write(sfd, "x", 1), 1);
    Loop.SetTimer(*sink, 10);
    Loop.Post(*sink, WM_USER, 0, 0);
    Loop.Post(*sink, WM_USER, 0, 0);
    Clock.Advance(10);
    EXPECT_TRUE(Loop.RunOnce(0));
    Drain(Loop);
    Clock.Advance(100);
    Drain(Loop);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Loop.NextTimeoutMs(), -1);
}

// A handler of one pointer is kept inside the sink, any other one on the
// heap: either may destroy its sink and still use its captures after.
TEST_F(LoopTest, EitherKindOfHandlerOutlivesTheSinkItDestroys) {
    struct TState {
        std::unique_ptr<TNotifySink> Sink;
        std::vector<uint32_t> Codes;
        void Handle(const TNotifyMsg& m) {
            Sink.reset();
            Codes.push_back(m.Code); // after the sink went
        }
    };
    for (const bool inSink : {true, false}) {
        SCOPED_TRACE(inSink ? "kept in the sink" : "std::function");
        TState state;
        TState* st = &state;
        if (inSink)
            state.Sink = std::make_unique<TNotifySink>(
                Loop, [st](const TNotifyMsg& m) { st->Handle(m); });
        else
            state.Sink = std::make_unique<TNotifySink>(
                Loop, THandler([st](const TNotifyMsg& m) { st->Handle(m); }));
        Loop.Post(*state.Sink, WM_USER + 1, 0, 0);
        Loop.Post(*state.Sink, WM_USER + 2, 0, 0);
        Drain(Loop);
        EXPECT_EQ(state.Codes, std::vector<uint32_t>{WM_USER + 1});
    }
    // An empty std::function makes a sink that hears nothing.
    TNotifySink quiet(Loop, THandler());
    Loop.Post(quiet, WM_USER, 0, 0);
    Drain(Loop);
}

TEST_F(LoopTest, DestroyedSinkLosesTimersAndSelections) {
    auto rec = std::make_unique<TRecorder>(Loop);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Keep(sv[0]);
    Keep(sv[1]);
    ASSERT_TRUE(Loop.Select(sv[0], FD_READ, rec->Sink, 0x420));
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    Loop.SetTimer(rec->Sink, 5);
    rec.reset();
    Clock.Advance(5);
    EXPECT_FALSE(Loop.RunOnce(0));
    EXPECT_EQ(Loop.NextTimeoutMs(), -1);
}

// Thousands of sinks with timers, queued posts and some with readable
// sockets; half are destroyed, some of them from inside another sink's
// handler in the round that would deliver to them. The destroyed receive
// nothing, the others all of theirs, and nothing is left watched.
TEST_F(LoopTest, ThousandsOfSinksDestroyedReceiveNothing) {
    constexpr int Count = 4000;
    constexpr int WithSocket = 300;
    struct TCounted {
        int Got = 0;
        int Fd = -1;
        int Peer = -1;
        std::unique_ptr<TNotifySink> Sink;
    };
    std::vector<TCounted> sinks(Count);
    auto destroyedBefore = [](int i) { return i % 4 == 1; };
    auto destroyedInside = [](int i) { return i % 4 == 3; };
    for (int i = 0; i < Count; ++i) {
        sinks[i].Sink = std::make_unique<TNotifySink>(Loop, [&, i](const TNotifyMsg& m) {
            ++sinks[i].Got;
            if (m.Code == 0x420) {
                char c;
                [[maybe_unused]] ssize_t r = read(sinks[i].Fd, &c, 1);
            }
            if (i == 0 && m.Code == WM_USER + 1)
                for (int k = 0; k < Count; ++k)
                    if (destroyedInside(k)) sinks[k].Sink.reset();
        });
    }
    Loop.Post(*sinks[0].Sink, WM_USER + 1, 0, 0); // queued first: runs before the others' posts
    for (int i = 0; i < Count; ++i) {
        Loop.SetTimer(*sinks[i].Sink, 10);
        Loop.Post(*sinks[i].Sink, WM_USER, 0, 0);
        if (i < WithSocket) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            sinks[i].Fd = Keep(sv[0]);
            sinks[i].Peer = Keep(sv[1]);
            ASSERT_TRUE(Loop.Select(sv[0], FD_READ, *sinks[i].Sink, 0x420));
            ASSERT_EQ(write(sv[1], "x", 1), 1);
        }
    }
    for (int i = 0; i < Count; ++i)
        if (destroyedBefore(i)) sinks[i].Sink.reset();

    Drain(Loop);
    Clock.Advance(10);
    Drain(Loop);
    for (int i = 0; i < Count; ++i) {
        int expected = destroyedBefore(i) || destroyedInside(i) ? 0
                       : 2 + (i < WithSocket ? 1 : 0) + (i == 0 ? 1 : 0);
        ASSERT_EQ(sinks[i].Got, expected) << "sink " << i;
    }

    // What the destroyed sinks watched is watched no more.
    for (int i = 0; i < WithSocket; ++i)
        ASSERT_EQ(write(sinks[i].Peer, "y", 1), 1);
    for (auto& s : sinks) s.Sink.reset();
    EXPECT_FALSE(Loop.RunOnce(0));
    Clock.Advance(10);
    EXPECT_FALSE(Loop.RunOnce(0));
    EXPECT_EQ(Loop.NextTimeoutMs(), -1);
}

// A descriptor selected again for another sink belongs to that one: the
// first sink's destruction leaves it watched, the second's ends it. The same
// for a timer that its sink killed before it went.
TEST_F(LoopTest, DescriptorHandedToAnotherSinkStaysWithIt) {
    auto first = std::make_unique<TRecorder>(Loop);
    auto second = std::make_unique<TRecorder>(Loop);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Keep(sv[0]);
    Keep(sv[1]);
    ASSERT_TRUE(Loop.Select(sv[0], FD_READ, first->Sink, 1));
    ASSERT_TRUE(Loop.Select(sv[0], FD_READ, second->Sink, 2));
    Loop.KillTimer(Loop.SetTimer(first->Sink, 5));
    TTimerId kept = Loop.SetTimer(second->Sink, 5);
    first.reset();
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    Clock.Advance(5);
    EXPECT_TRUE(Loop.RunOnce(0));
    ASSERT_EQ(second->Got.size(), 2u);
    EXPECT_EQ(second->Got[0].Code, TimerNotify);
    EXPECT_EQ(second->Got[0].WParam, kept);
    EXPECT_EQ(second->Got[1].Code, 2u);
    second.reset();
    EXPECT_FALSE(Loop.RunOnce(0));
    EXPECT_EQ(Loop.NextTimeoutMs(), -1);
}

// A modal notice runs a nested loop inside a handler; the same sink keeps
// receiving, and the outer round does not deliver anything twice.
TEST_F(LoopTest, NestedRunOnceKeepsDelivering) {
    std::vector<uintptr_t> seen;
    TNotifySink sink(Loop, [&](const TNotifyMsg& m) {
        seen.push_back(m.WParam);
        if (m.WParam == 1) Loop.RunOnce(0);
    });
    for (uintptr_t i = 1; i <= 3; ++i) Loop.Post(sink, WM_USER, i, 0);
    Drain(Loop);
    EXPECT_EQ(seen, (std::vector<uintptr_t>{1, 2, 3}));
}

TEST_F(LoopTest, HandlerExceptionIsDropped) {
    std::vector<uintptr_t> seen;
    TNotifySink sink(Loop, [&](const TNotifyMsg& m) {
        seen.push_back(m.WParam);
        if (m.WParam == 1) throw std::runtime_error("handler failed");
        if (m.WParam == 2) throw 42;
    });
    for (uintptr_t i = 1; i <= 3; ++i) Loop.Post(sink, WM_USER, i, 0);
    EXPECT_TRUE(Loop.RunOnce(0));
    EXPECT_EQ(seen, (std::vector<uintptr_t>{1, 2, 3}));
}

TEST_F(LoopTest, TimersRepeatCoalesceAndStop) {
    TRecorder rec(Loop);
    EXPECT_EQ(Loop.SetTimer(rec.Sink, 0), 0u);
    EXPECT_EQ(Loop.NextTimeoutMs(), -1);
    TTimerId id = Loop.SetTimer(rec.Sink, 100);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(Loop.NextTimeoutMs(), 100);
    Clock.Advance(99);
    EXPECT_FALSE(Loop.RunOnce(0));
    EXPECT_EQ(Loop.NextTimeoutMs(), 1);
    Clock.Advance(1);
    EXPECT_TRUE(Loop.RunOnce(0));
    ASSERT_EQ(rec.Got.size(), 1u);
    EXPECT_EQ(rec.Got[0].Code, TimerNotify);
    EXPECT_EQ(rec.Got[0].WParam, id);
    EXPECT_EQ(rec.Got[0].LParam, 0);
    // Ten missed periods give one tick; the next is one interval later.
    Clock.Advance(1000);
    Drain(Loop);
    EXPECT_EQ(rec.Got.size(), 2u);
    EXPECT_EQ(Loop.NextTimeoutMs(), 100);
    Clock.Advance(100);
    Drain(Loop);
    EXPECT_EQ(rec.Got.size(), 3u);
    Loop.KillTimer(id);
    Loop.KillTimer(id); // twice is harmless
    Clock.Advance(1000);
    EXPECT_FALSE(Loop.RunOnce(0));
    EXPECT_EQ(Loop.NextTimeoutMs(), -1);
}

TEST_F(LoopTest, TimersFireByDeadlineAndIntervalChangeTakesEffect) {
    std::vector<TTimerId> order;
    TTimerId slow = 0, fast = 0;
    TNotifySink sink(Loop, [&](const TNotifyMsg& m) { order.push_back(m.WParam); });
    slow = Loop.SetTimer(sink, 25);
    fast = Loop.SetTimer(sink, 10);
    for (int i = 0; i < 3; ++i) {
        Clock.Advance(10);
        Drain(Loop);
    }
    // At 30 both are due: the earlier deadline (25) goes first.
    EXPECT_EQ(order, (std::vector<TTimerId>{fast, fast, slow, fast}));
    // Changing the period: kill and start again, as the client's timer does.
    Loop.KillTimer(fast);
    fast = Loop.SetTimer(sink, 50); // due at 80; slow is due at 55 and 80
    order.clear();
    Clock.Advance(25);
    Drain(Loop);
    EXPECT_EQ(order, (std::vector<TTimerId>{slow}));
    Clock.Advance(24);
    Drain(Loop);
    EXPECT_EQ(order.size(), 1u);
    Clock.Advance(1);
    Drain(Loop);
    EXPECT_EQ(order, (std::vector<TTimerId>{slow, slow, fast}));
}

TEST_F(LoopTest, TimerKilledByItsOwnHandler) {
    int ticks = 0;
    TTimerId id = 0;
    TNotifySink sink(Loop, [&](const TNotifyMsg&) {
        ++ticks;
        Loop.KillTimer(id);
    });
    id = Loop.SetTimer(sink, 10);
    Clock.Advance(10);
    Drain(Loop);
    Clock.Advance(10);
    Drain(Loop);
    EXPECT_EQ(ticks, 1);
}

// ResetTimer moves a running timer: sooner, later, from its own tick (to the
// interval it has, which leaves it in place, or to another), and among
// timers due together it keeps its first place. Heap entries it leaves
// behind never tick.
TEST_F(LoopTest, ResetTimerMovesARunningTimer) {
    std::vector<std::pair<uint64_t, TTimerId>> ticks;
    TTimerId a = 0, b = 0;
    uint32_t next = 0; // what a's own tick resets it to (0: nothing)
    TNotifySink sink(Loop, [&](const TNotifyMsg& m) {
        ticks.emplace_back(Clock.NowMs(), m.WParam);
        if (m.WParam == a && next != 0) {
            EXPECT_TRUE(Loop.ResetTimer(a, next));
        }
    });
    a = Loop.SetTimer(sink, 100);
    b = Loop.SetTimer(sink, 100);
    EXPECT_FALSE(Loop.ResetTimer(a, 0));
    Clock.Elapse(40);
    EXPECT_TRUE(Loop.ResetTimer(a, 20)); // at 60 rather than 100
    EXPECT_TRUE(Loop.ResetTimer(b, 20)); // at 60 too: a, set first, goes first
    Clock.Elapse(30);                    // to 70
    using T = std::vector<std::pair<uint64_t, TTimerId>>;
    EXPECT_EQ(ticks, (T{{60, a}, {60, b}}));
    ticks.clear();
    EXPECT_TRUE(Loop.ResetTimer(b, 1000)); // from 70: at 1070
    next = 20;                             // a: its interval again, then 50
    Clock.Elapse(50);                      // to 120
    EXPECT_EQ(ticks, (T{{80, a}, {100, a}, {120, a}}));
    ticks.clear();
    next = 50;
    Clock.Elapse(200); // to 320: a ticks at 140 and moves to 50
    EXPECT_EQ(ticks, (T{{140, a}, {190, a}, {240, a}, {290, a}}));
    ticks.clear();
    next = 0;
    Loop.KillTimer(a);
    EXPECT_FALSE(Loop.ResetTimer(a, 10));
    Clock.Elapse(1000); // to 1320: b alone, at 1070
    EXPECT_EQ(ticks, (T{{1070, b}}));
}

// The timers against a plain model, through thousands of sets, kills and
// resets at random: every tick comes when it is due, in deadline order and
// among equal deadlines in the order of the first set; enough stale heap
// entries pile up for the heap to be rebuilt more than once.
TEST_F(LoopTest, TimersMatchAModelThroughRandomChanges) {
    struct TModel {
        uint64_t Deadline;
        uint32_t Interval;
    };
    std::map<TTimerId, TModel> live; // ids rise with every set: map order is set order
    std::vector<std::pair<uint64_t, TTimerId>> got, want;
    TNotifySink sink(Loop, [&](const TNotifyMsg& m) { got.emplace_back(Clock.NowMs(), m.WParam); });
    std::mt19937 random(21);
    auto pick = [&]() {
        auto it = live.begin();
        std::advance(it, static_cast<long>(random() % live.size()));
        return it;
    };
    for (int step = 0; step < 3000; ++step) {
        for (int change = 0; change < 4; ++change) {
            const uint32_t interval = 1 + random() % (random() % 2 == 0 ? 5000 : 40);
            const unsigned what = random() % 10;
            if (live.size() < 100 || (what < 3 && live.size() < 150)) {
                TTimerId id = Loop.SetTimer(sink, interval);
                ASSERT_NE(id, 0u);
                live[id] = {Clock.NowMs() + interval, interval};
            } else if (what < 5) {
                auto it = pick();
                Loop.KillTimer(it->first);
                live.erase(it);
            } else {
                auto it = pick();
                ASSERT_TRUE(Loop.ResetTimer(it->first, interval));
                it->second = {Clock.NowMs() + interval, interval};
            }
        }
        Clock.Advance(1);
        const uint64_t now = Clock.NowMs();
        std::vector<std::pair<uint64_t, TTimerId>> due;
        for (const auto& [id, t] : live)
            if (t.Deadline <= now) due.emplace_back(t.Deadline, id);
        std::sort(due.begin(), due.end());
        for (const auto& [deadline, id] : due) {
            want.emplace_back(now, id);
            live[id].Deadline = now + live[id].Interval;
        }
        Drain(Loop);
        ASSERT_EQ(got, want) << "at " << now;
    }
    EXPECT_GT(want.size(), 3000u);
}

TEST_F(LoopTest, ManualClockNeverShortensTheWait) {
    TRecorder rec(Loop);
    Loop.SetTimer(rec.Sink, 1);
    // With a manual clock the timer cannot come due while waiting, so the
    // loop waits the full (short) time for I/O and delivers nothing.
    EXPECT_FALSE(Loop.RunOnce(1));
    Clock.Advance(1);
    EXPECT_TRUE(Loop.RunOnce(0));
}

// Elapse steps from deadline to deadline: a repeating timer ticks once per
// interval that passed, each tick sees its own due time, and what a tick
// posts or arms inside the span is delivered inside it too.
TEST_F(LoopTest, ElapseRunsEveryDeadlineInTheSpan) {
    std::vector<uint64_t> fast, slow, posted;
    TNotifySink poster(Loop, [&](const TNotifyMsg&) { posted.push_back(Clock.NowMs()); });
    TTimerId fastId = 0;
    TNotifySink sink(Loop, [&](const TNotifyMsg& m) {
        if (m.WParam == fastId) {
            fast.push_back(Clock.NowMs());
        } else {
            slow.push_back(Clock.NowMs());
            Loop.Post(poster, WM_USER, 0, 0);
        }
    });
    fastId = Loop.SetTimer(sink, 100);
    Loop.SetTimer(sink, 250);
    Clock.Elapse(99);
    EXPECT_TRUE(fast.empty());
    Clock.Elapse(451); // to 550
    EXPECT_EQ(fast, (std::vector<uint64_t>{100, 200, 300, 400, 500}));
    EXPECT_EQ(slow, (std::vector<uint64_t>{250, 500}));
    EXPECT_EQ(posted, slow);
    EXPECT_EQ(Clock.NowMs(), 550u);
    // Nothing due: the time still moves to the end of the span.
    Loop.KillTimer(fastId);
    Clock.Elapse(10);
    EXPECT_EQ(Clock.NowMs(), 560u);
    EXPECT_EQ(fast.size(), 5u);
}

// Two loops on one clock (a client and its server in one test) both keep up.
TEST(EventLoopManual, ElapseDrivesEveryLoopOfItsClock) {
    TManualClock clock;
    TEventLoop first(&clock), second(&clock);
    { TEventLoop gone(&clock); } // a loop that ended is no longer driven
    int a = 0, b = 0;
    TNotifySink sa(first, [&](const TNotifyMsg&) { ++a; });
    TNotifySink sb(second, [&](const TNotifyMsg&) { ++b; });
    first.SetTimer(sa, 10);
    second.SetTimer(sb, 30);
    clock.Elapse(60);
    EXPECT_EQ(a, 6);
    EXPECT_EQ(b, 2);
}

TEST(EventLoopSteady, TimerWakesTheWait) {
    TEventLoop loop;
    int ticks = 0;
    TNotifySink sink(loop, [&](const TNotifyMsg&) { ++ticks; });
    loop.SetTimer(sink, 1);
    EXPECT_TRUE(RunUntil(loop, [&] { return ticks >= 2; }));
}

TEST_F(LoopTest, ResolveLocalhostAndFailure) {
    TRecorder ok(Loop), bad(Loop);
    ASSERT_TRUE(Loop.Resolve("localhost", ok.Sink, 0x430));
    ASSERT_TRUE(Loop.Resolve("nonexistent.invalid", bad.Sink, 0x430));
    ASSERT_TRUE(RunUntil(
        Loop, [&] { return !ok.Got.empty() && !bad.Got.empty(); }, 30000));
    EXPECT_EQ(ok.Got[0].Code, 0x430u);
    EXPECT_EQ(ok.Got[0].LParam, 0);
    EXPECT_EQ(ok.Got[0].WParam, htonl(INADDR_LOOPBACK));
    EXPECT_NE(bad.Got[0].LParam, 0);
    Drain(Loop);
    EXPECT_EQ(ok.Got.size(), 1u);
    EXPECT_EQ(bad.Got.size(), 1u);
}

TEST_F(LoopTest, ResolveCancelledWithItsSink) {
    std::vector<TNotifyMsg> lost;
    auto gone =
        std::make_unique<TNotifySink>(Loop, [&](const TNotifyMsg& m) { lost.push_back(m); });
    ASSERT_TRUE(Loop.Resolve("localhost", *gone, 0x430));
    gone.reset();
    TRecorder later(Loop);
    ASSERT_TRUE(Loop.Resolve("localhost", later.Sink, 0x430));
    ASSERT_TRUE(RunUntil(Loop, [&] { return !later.Got.empty(); }));
    Drain(Loop);
    EXPECT_TRUE(lost.empty());
}

TEST(EventLoopLifetime, LookUpOutlivesItsLoop) {
    {
        TEventLoop loop;
        TNotifySink sink(loop, [](const TNotifyMsg&) {});
        ASSERT_TRUE(loop.Resolve("localhost", sink, 0x430));
    }
    // The worker finishes into state it shares; nothing to observe but a clean exit.
}

TEST_F(LoopTest, ConnectThenOneWriteUntilReenabled) {
    TRecorder rec(Loop);
    uint16_t port;
    int lfd = Listen(port);
    int cfd = ConnectSelected(port, rec.Sink);
    ASSERT_TRUE(RunUntil(Loop, [&] { return !rec.Got.empty(); }));
    Drain(Loop);
    ASSERT_EQ(rec.Events(), (std::vector<uint32_t>{FD_CONNECT, FD_WRITE}));
    EXPECT_EQ(SelectError(rec.Got[0].LParam), 0u);
    EXPECT_EQ(rec.Got[0].Code, 0x420u);
    EXPECT_EQ(rec.Got[0].WParam, static_cast<uintptr_t>(cfd));
    Drain(Loop);
    EXPECT_EQ(rec.Got.size(), 2u);
    Loop.ReenableWrite(cfd);
    Drain(Loop);
    EXPECT_EQ(rec.Events(), (std::vector<uint32_t>{FD_CONNECT, FD_WRITE, FD_WRITE}));
    (void)lfd;
}

TEST_F(LoopTest, RefusedConnectCarriesTheError) {
    uint16_t port;
    int lfd = Listen(port);
    Close(lfd); // nobody listens on port any more
    TRecorder rec(Loop);
    ConnectSelected(port, rec.Sink);
    ASSERT_TRUE(RunUntil(Loop, [&] { return !rec.Got.empty(); }));
    Drain(Loop);
    ASSERT_EQ(rec.Events(), (std::vector<uint32_t>{FD_CONNECT}));
    EXPECT_EQ(SelectError(rec.Got[0].LParam), static_cast<uint32_t>(ECONNREFUSED));
}

TEST_F(LoopTest, ReadIsLevelTriggeredAndCloseComesOnce) {
    TRecorder rec(Loop);
    auto [cfd, sfd] = ConnectedPair(rec);
    ASSERT_EQ(write(sfd, "hello", 5), 5);
    ASSERT_TRUE(RunUntil(Loop, [&] { return !rec.Got.empty(); }));
    EXPECT_EQ(rec.Events(), (std::vector<uint32_t>{FD_READ}));
    // Unread data is reported again, one notification per round.
    EXPECT_TRUE(Loop.RunOnce(0));
    EXPECT_EQ(rec.Got.size(), 2u);
    char buf[16];
    ASSERT_EQ(recv(cfd, buf, sizeof buf, 0), 5);
    EXPECT_FALSE(Loop.RunOnce(0));

    // Data followed by the peer's close: the data first, then the empty read and the close.
    ASSERT_EQ(write(sfd, "bye", 3), 3);
    Close(sfd);
    rec.Got.clear();
    ASSERT_TRUE(RunUntil(Loop, [&] { return !rec.Got.empty(); }));
    EXPECT_EQ(rec.Events(), (std::vector<uint32_t>{FD_READ}));
    ASSERT_EQ(recv(cfd, buf, sizeof buf, 0), 3);
    Drain(Loop);
    EXPECT_EQ(rec.Events(), (std::vector<uint32_t>{FD_READ, FD_READ, FD_CLOSE}));
    EXPECT_EQ(recv(cfd, buf, sizeof buf, 0), 0);
    EXPECT_FALSE(Loop.RunOnce(0));
}

// A peer connection ends inside its own read: the sink and the socket go
// away between the empty read and the close that would follow it.
TEST_F(LoopTest, SinkDestroyedBetweenReadAndClose) {
    auto rec = std::make_unique<TRecorder>(Loop);
    auto [cfd, sfd] = ConnectedPair(*rec);
    int reads = 0;
    int fd = cfd;
    std::unique_ptr<TNotifySink> owner;
    owner = std::make_unique<TNotifySink>(Loop, [&](const TNotifyMsg&) {
        ++reads;
        Loop.Unselect(fd);
        owner.reset();
    });
    ASSERT_TRUE(Loop.Select(cfd, FD_READ | FD_WRITE | FD_CLOSE, *owner, 0x420));
    rec.reset();
    Close(sfd);
    ASSERT_TRUE(RunUntil(Loop, [&] { return reads > 0; }));
    Drain(Loop);
    EXPECT_EQ(reads, 1);
}

TEST_F(LoopTest, ResetGivesReadThenClose) {
    TRecorder rec(Loop);
    auto [cfd, sfd] = ConnectedPair(rec);
    linger l{1, 0}; // close with a reset
    setsockopt(sfd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close(sfd);
    ASSERT_TRUE(RunUntil(Loop, [&] { return rec.Got.size() >= 2; }));
    EXPECT_EQ(rec.Events(), (std::vector<uint32_t>{FD_READ, FD_CLOSE}));
    char buf[8];
    EXPECT_LT(recv(cfd, buf, sizeof buf, 0), 0);
    EXPECT_FALSE(Loop.RunOnce(0));
}

TEST_F(LoopTest, AcceptedSocketGetsOneWrite) {
    TRecorder listener(Loop), accepted(Loop), client(Loop);
    uint16_t port;
    int lfd = Listen(port);
    ASSERT_TRUE(Loop.Select(lfd, FD_ACCEPT, listener.Sink, 0x410));
    ConnectSelected(port, client.Sink);
    ASSERT_TRUE(RunUntil(Loop, [&] { return !listener.Got.empty(); }));
    EXPECT_EQ(listener.Events()[0], FD_ACCEPT);
    int sfd = Keep(accept(lfd, nullptr, nullptr));
    ASSERT_GE(sfd, 0);
    ASSERT_TRUE(Loop.Select(sfd, FD_READ | FD_WRITE | FD_CLOSE, accepted.Sink, 0x420));
    ASSERT_TRUE(RunUntil(Loop, [&] { return !accepted.Got.empty(); }));
    Drain(Loop);
    EXPECT_EQ(accepted.Events(), (std::vector<uint32_t>{FD_WRITE}));
    size_t before = listener.Got.size();
    Drain(Loop);
    EXPECT_EQ(listener.Got.size(), before); // nothing waiting: no more accepts
}

TEST_F(LoopTest, UnselectAndReselect) {
    TRecorder first(Loop), second(Loop);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Keep(sv[0]);
    Keep(sv[1]);
    ASSERT_TRUE(Loop.Select(sv[0], FD_READ, first.Sink, 1));
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    ASSERT_TRUE(Loop.Select(sv[0], FD_READ, second.Sink, 2)); // replaces the first
    EXPECT_TRUE(Loop.RunOnce(0));
    EXPECT_TRUE(first.Got.empty());
    ASSERT_EQ(second.Got.size(), 1u);
    EXPECT_EQ(second.Got[0].Code, 2u);
    Loop.Unselect(sv[0]);
    EXPECT_FALSE(Loop.RunOnce(0));
    ASSERT_TRUE(Loop.Select(sv[0], FD_READ, second.Sink, 2));
    ASSERT_TRUE(Loop.Select(sv[0], 0, second.Sink, 2));
    EXPECT_FALSE(Loop.RunOnce(0));
    EXPECT_FALSE(Loop.Select(-1, FD_READ, second.Sink, 2));
}

// Two descriptors are ready in one wait; whichever handler runs first closes
// the other and opens a socket that takes over its number. The stale report of
// the closed descriptor must not reach the new socket's sink.
TEST_F(LoopTest, ReusedDescriptorNumberGetsNoStaleEvent) {
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    Keep(a[1]);
    Keep(b[1]);
    TRecorder fresh(Loop);
    int reused = -1;
    bool swapped = false;
    auto handler = [&](const TNotifyMsg& m) {
        if (swapped) return;
        swapped = true;
        int other = static_cast<int>(m.WParam) == a[0] ? b[0] : a[0];
        Loop.Unselect(other);
        close(other);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        Keep(sv[1]);
        reused = Keep(sv[0]);
        ASSERT_EQ(reused, other); // the lowest free number comes back
        ASSERT_TRUE(Loop.Select(reused, FD_READ, fresh.Sink, 9));
    };
    TNotifySink sa(Loop, handler), sb(Loop, handler);
    ASSERT_TRUE(Loop.Select(a[0], FD_READ, sa, 1));
    ASSERT_TRUE(Loop.Select(b[0], FD_READ, sb, 1));
    ASSERT_EQ(write(a[1], "x", 1), 1);
    ASSERT_EQ(write(b[1], "x", 1), 1);
    EXPECT_TRUE(Loop.RunOnce(0));
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(fresh.Got.empty());
    int survivor = reused == a[0] ? b[0] : a[0];
    Loop.Unselect(survivor);
    close(survivor);
}

TEST_F(LoopTest, RunStopsOnQuit) {
    int seen = 0;
    TNotifySink sink(Loop, [&](const TNotifyMsg&) {
        if (++seen == 2)
            Loop.Quit();
        else
            Loop.Post(sink, WM_USER, 0, 0);
    });
    Loop.Post(sink, WM_USER, 0, 0);
    Loop.Run();
    EXPECT_EQ(seen, 2);
}

TEST(EventLoopMain, IsOneLoop) {
    EXPECT_EQ(&TEventLoop::Main(), &TEventLoop::Main());
    EXPECT_FALSE(TEventLoop::Main().Clock().IsManual());
}

} // namespace
