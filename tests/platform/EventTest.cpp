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
size_t GFrees = 0;

} // namespace

void* operator new(size_t n) {
    ++GAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (p) ++GFrees;
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    if (p) ++GFrees;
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

// Three slots of different signatures in one events block, as a component
// declares them.
struct TThree {
    detail::TEventTable EventTable;
    TEventSlot<TNotifyEvent, 0> OnA;
    TEventSlot<TEvent<int(int)>, 1> OnB;
    TEventSlot<TNotifyEvent, 2> OnC;
};
ZORVEL_EVENT_SLOT_AT(TThree, OnA);
ZORVEL_EVENT_SLOT_AT(TThree, OnB);
ZORVEL_EVENT_SLOT_AT(TThree, OnC);
static_assert(sizeof(TThree) == 2 * sizeof(void*));

size_t Live() {
    return GAllocations - GFrees;
}

// The compact table keeps the handlers in slot order by the count of
// assigned slots below each: every order of assigning, replacing and
// clearing must leave each slot with its own handler, and an empty table
// must hold no memory.
TEST(EventSlotTest, EachSlotKeepsItsOwnHandlerWhateverTheOrderOfChanges) {
    // An op: slot (0 to 2) and the tag of its new handler, 0 to clear; a
    // run ends at slot -1.
    struct TOp {
        int Slot = -1;
        int Tag = 0;
    };
    const TOp runs[][8] = {
        {{2, 1}, {0, 2}, {1, 3}, {0, 0}, {2, 4}, {1, 0}, {2, 0}},
        {{1, 1}, {1, 2}, {0, 3}, {2, 4}, {1, 0}, {0, 0}, {2, 0}},
        {{0, 1}, {2, 2}, {2, 0}, {0, 0}, {1, 5}, {1, 0}},
        {{0, 0}, {1, 0}, {2, 7}, {2, 0}},
    };
    for (size_t r = 0; r < std::size(runs); ++r) {
        SCOPED_TRACE(r);
        const size_t before = Live();
        {
            TThree e;
            int tags[3] = {0, 0, 0};
            int heard = 0;
            auto notify = [&heard](int tag) {
                // Big enough that every handler has a block of its own.
                return [&heard, tag, pad = std::string(40, 'p')](TObject*) { heard = tag; };
            };
            // Slots 0 and 2 have one signature and different types.
            auto notifySlot = [&e](int i, auto&& f) {
                if (i == 0)
                    f(e.OnA);
                else
                    f(e.OnC);
            };
            for (const TOp* o = runs[r]; o->Slot >= 0; ++o) {
                const TOp& op = *o;
                tags[op.Slot] = op.Tag;
                if (op.Slot == 1) {
                    if (op.Tag)
                        e.OnB = [tag = op.Tag](int v) { return v + tag; };
                    else
                        e.OnB = nullptr;
                } else {
                    notifySlot(op.Slot, [&](auto& slot) {
                        if (op.Tag)
                            slot = notify(op.Tag);
                        else
                            slot = nullptr;
                    });
                }
                for (int i : {0, 2}) {
                    notifySlot(i, [&](auto& slot) {
                        heard = 0;
                        slot(nullptr);
                        EXPECT_EQ(heard, tags[i]) << "slot " << i;
                        EXPECT_EQ(static_cast<bool>(slot), tags[i] != 0);
                    });
                }
                EXPECT_EQ(e.OnB(100), tags[1] ? 100 + tags[1] : 0);
                EXPECT_EQ(e.OnB == nullptr, tags[1] == 0);
            }
            EXPECT_EQ(Live(), before) << "an empty table holds nothing";
            e.OnA = notify(9);
            e.OnB = [k = 1](int v) { return v + k; };
        }
        EXPECT_EQ(Live(), before) << "the table and its blocks go with the owner";
    }
}

// Raising holds the handler's block as TEvent's call does, so a handler
// may replace its slot, assign another (which makes the table anew under
// it) and destroy the owner, and still use its captures: under ASan a freed
// capture or table would show. Raising itself allocates nothing.
TEST(EventSlotTest, RaisingAllocatesNothingAndTheHandlerOutlivesItsOwner) {
    int copies = 0, calls = 0;
    TCopyCounter counter(&copies);
    auto owner = std::make_unique<TThree>();
    owner->OnA = [counter, &calls](TObject*) { ++calls; };
    const int copiesAfterAssign = copies;
    const size_t before = GAllocations;
    for (int i = 0; i < 3; ++i) owner->OnA(nullptr);
    EXPECT_EQ(GAllocations, before);
    EXPECT_EQ(copies, copiesAfterAssign);
    EXPECT_EQ(calls, 3);

    std::string seen;
    owner->OnC = [&owner, &seen, text = std::string(100, 'a')](TObject*) {
        owner->OnC = [&seen](TObject*) { seen += "second;"; };
        owner->OnB = [](int v) { return v; };
        owner->OnA = nullptr;
        seen += text.substr(0, 1);
        owner.reset();
        seen += text.substr(1, 1) + ";";
    };
    owner->OnC(nullptr);
    EXPECT_EQ(seen, "aa;");
    EXPECT_EQ(owner, nullptr);
}

TEST(EventSlotTest, ReadsAndAssignsAsAnEvent) {
    TThree e;
    EXPECT_FALSE(e.OnA);
    EXPECT_TRUE(e.OnA == nullptr);
    e.OnA(nullptr); // unassigned: nothing happens
    e.OnA = std::function<void(TObject*)>();
    EXPECT_TRUE(e.OnA == nullptr);

    int calls = 0;
    e.OnA = [&calls, pad = std::string(40, 'p')](TObject*) { ++calls; };
    const size_t before = GAllocations;
    TNotifyEvent saved = e.OnA; // shares: no allocation
    EXPECT_EQ(GAllocations, before);
    e.OnC = e.OnA; // another slot of the same signature
    e.OnA = e.OnA; // itself
    e.OnA = nullptr;
    EXPECT_TRUE(nullptr != e.OnC);
    saved(nullptr);
    e.OnC(nullptr);
    EXPECT_EQ(calls, 2);

    // A copy outside the block works on its own and can be put back, as a
    // handler that chains to the one it replaced does.
    auto previous = e.OnC;
    e.OnC = [&previous, &calls](TObject* s) {
        calls += 10;
        previous(s);
    };
    e.OnC(nullptr);
    EXPECT_EQ(calls, 13);
    e.OnC = previous;
    previous = nullptr;
    EXPECT_FALSE(previous);
    e.OnC(nullptr);
    EXPECT_EQ(calls, 14);
    e.OnA = saved;
    e.OnA(nullptr);
    EXPECT_EQ(calls, 15);
}

// The handlers that every object of a kind gives a part it holds are made
// once, in a frozen table: objects share it until one changes an event,
// which copies it for that object alone; the same handler again copies
// nothing.
TEST(EventSlotTest, AFrozenTableIsSharedUntilAChangeCopiesIt) {
    static int heard = 0;
    auto wireA = [](TObject*) { heard += 1; };
    auto wireC = [](TObject*) { heard += 100; };
    static TThree* wiring = [&] {
        auto* w = new TThree; // kept, as a component's wiring is
        w->OnA = wireA;
        w->OnC = wireC;
        w->EventTable.Freeze();
        return w;
    }();
    const size_t before = Live();
    {
        TThree x, y;
        x.EventTable.Share(wiring->EventTable);
        y.EventTable.Share(wiring->EventTable);
        x.OnA = wireA; // the handler it already has
        EXPECT_EQ(Live(), before);
        heard = 0;
        x.OnA(nullptr);
        y.OnC(nullptr);
        EXPECT_EQ(heard, 101);

        x.OnC = nullptr; // x's own copy now
        x.OnB = [k = -1](int v) { return k * v; };
        heard = 0;
        x.OnA(nullptr);
        x.OnC(nullptr);
        y.OnA(nullptr);
        y.OnC(nullptr);
        wiring->OnC(nullptr);
        EXPECT_EQ(heard, 1 + 1 + 100 + 100);
        EXPECT_EQ(x.OnB(3), -3);
        EXPECT_FALSE(y.OnB);
        y.EventTable.Clear(); // leaves the frozen table alone
        EXPECT_FALSE(y.OnA);
    }
    EXPECT_EQ(Live(), before);
    heard = 0;
    wiring->OnA(nullptr);
    EXPECT_EQ(heard, 1);
}

} // namespace
} // namespace zorvel
