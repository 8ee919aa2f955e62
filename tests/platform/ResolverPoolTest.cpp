// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zorvel/platform/EventLoop.h"
#include "zorvel/platform/detail/ResolverPool.h"

using namespace zorvel;
using namespace zorvel::detail;

namespace {

// A resolver that answers only when the test lets it: every look-up blocks
// until Open, so the test sees how many run at once.
struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = false;
    unsigned Inside = 0;

    TLookUpResult LookUp(const std::string& host) {
        std::unique_lock<std::mutex> g(Lock);
        ++Inside;
        Changed.notify_all();
        Changed.wait(g, [&] { return Open; });
        --Inside;
        return {static_cast<uint32_t>(std::stoul(host)), 0};
    }
    // The bound is a guard against a hung test, not a measure.
    bool WaitInside(unsigned n) {
        std::unique_lock<std::mutex> g(Lock);
        return Changed.wait_for(g, std::chrono::seconds(20), [&] { return Inside >= n; });
    }
    void Release() {
        std::lock_guard<std::mutex> g(Lock);
        Open = true;
        Changed.notify_all();
    }
};

struct PoolTest : ::testing::Test {
    TManualClock Clock;
    TEventLoop Loop{&Clock}; // sinks need a loop; the pool under test is apart
    TSinkTable Sinks;
    std::shared_ptr<TWakeFd> Wake = std::make_shared<TWakeFd>();
    std::shared_ptr<TGate> Gate = std::make_shared<TGate>();
    std::unique_ptr<TResolverPool> Pool = std::make_unique<TResolverPool>(
        Sinks, Wake, [gate = Gate](const std::string& h) { return gate->LookUp(h); });

    ~PoolTest() override { Gate->Release(); }

    // Takes results until want of them arrived, waiting on the wake-up descriptor.
    void RunUntilDelivered(size_t want, const std::vector<uint32_t>& got) {
        for (int i = 0; i < 1000 && got.size() < want; ++i) {
            pollfd p{Wake->Fd(), POLLIN, 0};
            poll(&p, 1, 100);
            Wake->Clear();
            Pool->Run();
        }
    }
};

// Ten look-ups from two sinks: four run at once, the rest wait in order; the
// sink destroyed meanwhile loses the queued ones and the result of the one
// under way, the other gets all of its own.
TEST_F(PoolTest, AtMostFourRunAndADestroyedSinkIsCancelled) {
    std::vector<uint32_t> kept, lost;
    TNotifySink keep(Loop, [&](const TNotifyMsg& m) { kept.push_back(static_cast<uint32_t>(m.WParam)); });
    auto gone = std::make_unique<TNotifySink>(
        Loop, [&](const TNotifyMsg& m) { lost.push_back(static_cast<uint32_t>(m.WParam)); });
    uint64_t keepId = Sinks.Add(&keep), goneId = Sinks.Add(gone.get());
    for (uint32_t i = 1; i <= 10; ++i) ASSERT_TRUE(Pool->Resolve(std::to_string(i), i % 2 ? goneId : keepId, 7));
    ASSERT_TRUE(Gate->WaitInside(4));
    EXPECT_EQ(Pool->Threads(), TResolverPool::MaxThreads);
    EXPECT_EQ(Pool->Queued(), 6u);
    // 1 and 3 are under way; 5, 7 and 9 still queued.
    Pool->DropSink(*Sinks.Find(goneId));
    Sinks.Free(goneId);
    gone.reset();
    EXPECT_EQ(Pool->Queued(), 3u);
    Gate->Release();
    RunUntilDelivered(5, kept);
    EXPECT_EQ(kept.size(), 5u);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<uint32_t>{2, 4, 6, 8, 10}));
    EXPECT_TRUE(lost.empty());
    EXPECT_TRUE(Pool->Idle());
    EXPECT_EQ(Pool->MostBusy(), TResolverPool::MaxThreads);
}

// The pool goes before a look-up ends: the worker finishes into state that
// still exists and the result goes nowhere.
TEST_F(PoolTest, WorkerOutlivesItsPool) {
    TNotifySink sink(Loop, [](const TNotifyMsg&) { ADD_FAILURE() << "delivered after the pool ended"; });
    ASSERT_TRUE(Pool->Resolve("1", Sinks.Add(&sink), 7));
    ASSERT_TRUE(Gate->WaitInside(1));
    Pool.reset();
    Gate->Release();
}

} // namespace
