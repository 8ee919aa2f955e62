// SPDX-License-Identifier: MIT
#include "zorvel/platform/Raise.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "zorvel/platform/Event.h"

namespace {

using zorvel::TLiveFlag;

struct TOwner {
    TLiveFlag Alive = TLiveFlag::Make();
    zorvel::TEvent<void()> OnPing;
    ~TOwner() { *Alive = false; }
};

TEST(LiveFlagTest, HolderReadsTheOwnersEndAfterItWent) {
    auto owner = std::make_unique<TOwner>();
    TLiveFlag held = owner->Alive;
    TLiveFlag moved = TLiveFlag(held);
    TLiveFlag emptied = std::move(moved);
    EXPECT_FALSE(moved);
    EXPECT_TRUE(*held && *emptied);
    owner.reset();
    EXPECT_FALSE(*held);
    EXPECT_FALSE(*emptied);
    emptied = TLiveFlag::Make(); // lets go of the old block, holds a new one
    EXPECT_TRUE(*emptied);
}

TEST(LiveFlagTest, RaiseTellsWhetherTheHandlerDestroyedItsOwner) {
    auto owner = std::make_unique<TOwner>();
    owner->OnPing = [] {};
    EXPECT_TRUE(zorvel::detail::Raise(owner->Alive, owner->OnPing));
    owner->OnPing = [&owner] { owner.reset(); };
    TOwner* raw = owner.get();
    EXPECT_FALSE(zorvel::detail::Raise(raw->Alive, raw->OnPing));
    EXPECT_EQ(owner, nullptr);
}

TEST(LiveFlagTest, FlagsComeAndGoOnSeveralThreadsAtOnce) {
    // Each thread's flags are its own; blocks are taken from and given back
    // to the one pool meanwhile, and none may be handed out twice.
    auto churn = [] {
        std::vector<TLiveFlag> flags;
        for (int round = 0; round < 20; ++round) {
            for (int k = 0; k < 500; ++k) flags.push_back(TLiveFlag::Make());
            for (auto& f : flags) ASSERT_TRUE(*f);
            for (size_t k = 0; k < flags.size(); k += 2) *flags[k] = false;
            for (size_t k = 0; k < flags.size(); ++k) ASSERT_EQ(*flags[k], k % 2 == 1);
            flags.clear();
        }
    };
    std::thread other(churn);
    churn();
    other.join();
}

} // namespace
