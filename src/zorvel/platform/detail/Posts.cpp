// SPDX-License-Identifier: MIT
#include "zorvel/platform/detail/Posts.h"

namespace zorvel::detail {

void TPosts::Post(uint64_t sink, const TNotifyMsg& msg) {
    FPosts.push_back({FNextSeq++, sink, msg});
    Show();
}

void TPosts::Watch() {
    FWatched = true;
    Show();
}

void TPosts::Show() {
    // One wake-up covers all posts until Woken clears FWakePending.
    if (FWatched && !FPosts.empty() && !FWakePending) {
        FWakePending = true;
        FWake.Wake();
    }
}

int TPosts::Run() {
    int delivered = 0;
    // With posts 1 to 3 queued, end is 4; a handler's new post gets 4 and waits.
    uint64_t end = FNextSeq;
    while (!FPosts.empty() && FPosts.front().Seq < end) {
        // Popped before delivery, so a nested Run cannot deliver it twice.
        Posted p = FPosts.front();
        FPosts.pop_front();
        if (FSinks.Deliver(p.Sink, p.Msg)) ++delivered;
    }
    return delivered;
}

} // namespace zorvel::detail
