// SPDX-License-Identifier: MIT
#include "zorvel/platform/Event.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "zorvel/transport/SocketEvents.h"

namespace {

// Every allocation of this test program, so that a test can tell whether a
// call allocated.
size_t GAllocations = 0;

} // namespace

void* operator new(size_t n) {
    ++GAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace zorvel {
namespace {

static_assert(sizeof(TNotifyEvent) == sizeof(void*));
static_assert(sizeof(TOnAdvPktParse) == sizeof(void*));

// Counts the copies made of it, wherever they go.
struct TCopyCounter {
    int* Copies;
    explicit TCopyCounter(int* copies) : Copies(copies) {}
    TCopyCounter(const TCopyCounter& o) : Copies(o.Copies) { ++*Copies; }
    TCopyCounter& operator=(const TCopyCounter&) = delete;
};

TEST(EventTest, RaisingNeitherCopiesTheHandlerNorAllocates) {
    int copies = 0, calls = 0;
    TCopyCounter counter(&copies);
    // A capture too big for any small-object area.
    std::string big(200, 'x');
    TEvent<void(TObject*, const std::string&)> event =
        [counter, big, &calls](TObject*, const std::string& s) { calls += s == big ? 1 : 0; };
    const int copiesAfterAssign = copies;
    const size_t before = GAllocations;
    for (int i = 0; i < 3; ++i) event(nullptr, big);
    EXPECT_EQ(GAllocations, before);
    EXPECT_EQ(copies, copiesAfterAssign);
    EXPECT_EQ(calls, 3);
}

// The handler may clear, replace or destroy the event it was called through
// and still use its captures: under ASan a freed capture would show.
TEST(EventTest, HandlerOutlivesTheEventItWasCalledThrough) {
    auto owner = std::make_unique<TNotifyEvent>();
    std::string seen;
    *owner = [&owner, &seen, text = std::string(100, 'a')](TObject*) {
        *owner = [&seen](TObject*) { seen += "second;"; };
        seen += text.substr(0, 1);
        owner.reset();
        seen += text.substr(1, 1) + ";";
    };
    (*owner)(nullptr);
    EXPECT_EQ(seen, "aa;");
    EXPECT_EQ(owner, nullptr);

    TNotifyEvent self;
    int calls = 0;
    self = [&self, &calls](TObject*) {
        ++calls;
        self = nullptr;
    };
    self(nullptr);
    self(nullptr); // cleared: does nothing
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(self);
}

TEST(EventTest, EmptyCallablesLeaveItUnassignedAndCopiesShareTheHandler) {
    TNotifyEvent event = std::function<void(TObject*)>();
    EXPECT_FALSE(event);
    void (*none)(TObject*) = nullptr;
    event = none;
    EXPECT_TRUE(event == nullptr);
    event(nullptr); // unassigned: nothing happens

    int calls = 0;
    event = [&calls](TObject*) { ++calls; };
    TNotifyEvent copy = event;
    const size_t before = GAllocations;
    TNotifyEvent another = copy;
    EXPECT_EQ(GAllocations, before);
    event = nullptr;
    copy(nullptr);
    another(nullptr);
    EXPECT_EQ(calls, 2);

    // Returns what the handler returns; an unassigned one a value-made result.
    TEvent<int(int)> twice = [](int v) { return v * 2; };
    EXPECT_EQ(twice(21), 42);
    EXPECT_EQ(TEvent<int(int)>()(5), 0);
}

// Handlers without captures are how components wire their own parts: they
// cost no allocation, however many events get them, and still behave as
// any handler (copies, clearing from inside, destroying the holder).
TEST(EventTest, HandlersWithoutCapturesShareOneBlockAndAllocateNothing) {
    static int calls = 0;
    calls = 0;
    auto handler = [](TObject*) { ++calls; };
    TNotifyEvent first = handler; // the shared block is made here, once
    auto events = std::make_unique<TNotifyEvent[]>(100);
    const size_t before = GAllocations;
    for (int i = 0; i < 100; ++i) events[i] = handler;
    TNotifyEvent copy = events[7];
    EXPECT_EQ(GAllocations, before);
    for (int i = 0; i < 100; ++i) events[i](nullptr);
    events.reset(); // the events go; the block stays for the others
    first(nullptr);
    copy(nullptr);
    EXPECT_EQ(calls, 102);

    static std::unique_ptr<TNotifyEvent> holder;
    holder = std::make_unique<TNotifyEvent>();
    *holder = [](TObject*) {
        holder.reset(); // destroys the event it was called through
        ++calls;
    };
    (*holder)(nullptr);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(calls, 103);
}

} // namespace
} // namespace zorvel
