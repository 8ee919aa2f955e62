// SPDX-License-Identifier: MIT
// Notifications queued for a later round of the loop, in the order they were
// posted, and the wake-up that shows them to a loop waiting outside.
#pragma once

#include <cstdint>
#include <deque>

#include "zorvel/platform/detail/SinkTable.h"
#include "zorvel/platform/detail/WakeFd.h"

namespace zorvel::detail {

class TPosts {
public:
    TPosts(TSinkTable& sinks, const TWakeFd& wake) : FSinks(sinks), FWake(wake) {}

    void Post(uint64_t sink, const TNotifyMsg& msg);
    bool Empty() const { return FPosts.empty(); }
    // Delivers only what was queued before this call: a handler that posts
    // again is served by the next round, so a round always ends.
    int Run();

    // From now on queued posts make the wake-up descriptor readable, since a
    // loop outside waits on it.
    void Watch();
    // The loop read the wake-up descriptor.
    void Woken() { FWakePending = false; }
    // Keeps the descriptor readable while posts wait (for a watched loop).
    void Show();

private:
    struct Posted {
        uint64_t Seq;
        uint64_t Sink;
        TNotifyMsg Msg;
    };
    TSinkTable& FSinks;
    const TWakeFd& FWake;
    std::deque<Posted> FPosts;
    uint64_t FNextSeq = 1;
    bool FWakePending = false;
    // Only a loop outside needs the wake-up descriptor to show queued posts.
    // Otherwise the next RunOnce finds them itself, and a post costs no write
    // and no read of the descriptor.
    bool FWatched = false;
};

} // namespace zorvel::detail
