// SPDX-License-Identifier: MIT
/// @file
/// The program's single-threaded event loop and the notification sinks that
/// receive its socket readiness, host look-ups, timer ticks and posted messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "zorvel/platform/Export.h"

namespace zorvel {

class TEventLoop;
namespace detail {
class TSinkTable;
}

/// Socket event kinds, as carried in the low 16 bits of a socket notification's
/// LParam; the high 16 bits carry an error code (errno) where one applies.
enum : uint32_t {
    FD_READ = 0x01,    ///< data is waiting, or the peer closed (a read returns 0)
    FD_WRITE = 0x02,   ///< the socket can take more data
    FD_ACCEPT = 0x08,  ///< a listening socket has a connection waiting
    FD_CONNECT = 0x10, ///< a non-blocking connect finished, well or not
    FD_CLOSE = 0x20,   ///< the peer closed the connection
    /// Not an event: added to a Select mask, it says that fd is a socket made
    /// non-blocking (SOCK_NONBLOCK) whose connect has not been started, which
    /// spares the loop asking the system about either.
    FD_FRESH = 0x8000,
};

/// Codes that the loop itself uses when it notifies a sink.
enum : uint32_t {
    WM_USER = 1024,       ///< first code free for the program's own notifications
    TimerNotify = 0x0113, ///< a timer fired; WParam holds its TTimerId
};

/// The event kind (one FD_*) of a socket notification's LParam.
inline uint32_t SelectEvent(intptr_t lParam) {
    return static_cast<uint32_t>(lParam) & 0xFFFF;
}
/// The error (errno, 0 for none) of a socket notification's LParam.
inline uint32_t SelectError(intptr_t lParam) {
    return (static_cast<uint32_t>(lParam) >> 16) & 0xFFFF;
}

/// A time source in milliseconds. The loop reads it to decide which timers are due.
class ZORVEL_API TClock {
public:
    virtual ~TClock() = default; ///< Clocks are destroyed through their base.
    /// The time in milliseconds from some fixed start; it never goes back.
    virtual uint64_t NowMs() const = 0;
    /// A manual clock never advances by itself, so waiting for one of its
    /// timers in real time would be pointless; the loop then waits only for I/O.
    virtual bool IsManual() const { return false; }
    /// Every loop tells its clock that it runs on it, and when it ends.
    ///@{
    virtual void Attach(TEventLoop&) {}
    virtual void Detach(TEventLoop&) {}
    ///@}
};

/// The monotonic system clock; the default of every loop.
class ZORVEL_API TSteadyClock final : public TClock {
public:
    uint64_t NowMs() const override;
};

/// Time that a test controls: it moves only by Advance and Elapse.
class ZORVEL_API TManualClock final : public TClock {
public:
    uint64_t NowMs() const override { return FNow; }
    bool IsManual() const override { return true; }
    void Attach(TEventLoop& loop) override;
    void Detach(TEventLoop& loop) override;
    /// Moves the time on and nothing else.
    void Advance(uint64_t ms) { FNow += ms; }
    /// Lets ms pass on every loop of this clock: the time moves from one due
    /// timer to the next, and at each step (and before the first) the loops
    /// run, without waiting, until none has anything left to deliver.
    void Elapse(uint64_t ms);

private:
    uint64_t FNow = 0;
    std::vector<TEventLoop*> FLoops;
};

/// One notification as a sink receives it, shaped like a window message.
struct TNotifyMsg {
    uint32_t Code;    ///< what happened: the code given to Select, Resolve or Post, or TimerNotify
    uintptr_t WParam; ///< the descriptor, the address, the timer or the posted value
    intptr_t LParam;  ///< event and error, look-up error, or the posted value
};

class TNotifySink;
/// A timer of TEventLoop::SetTimer; never 0.
using TTimerId = uint64_t;

/// The program's one event loop. Everything that uses it runs on its thread,
/// and no member may be called from another thread, Post and Quit included.
///
/// Socket selections follow the asynchronous-select model: after Select(fd,
/// mask, sink, code) the sink receives {code, fd, event | error << 16}:
///  - FD_CONNECT once, when a non-blocking connect finishes (error from SO_ERROR);
///  - FD_WRITE once after that (or once after Select on a connected socket),
///    and again once after each ReenableWrite(fd) when the socket is writable;
///  - FD_READ while data is waiting (level triggered: one notification per
///    wait, data left unread produces another);
///  - on the peer's close, one FD_READ (a read then returns 0 bytes) and then
///    FD_CLOSE, after which the socket is no longer watched for reading;
///  - FD_ACCEPT while a listening socket has a connection waiting.
class ZORVEL_API TEventLoop {
public:
    /// clock: null means the monotonic system clock. The clock must outlive the loop.
    explicit TEventLoop(TClock* clock = nullptr);
    ~TEventLoop();
    TEventLoop(const TEventLoop&) = delete;
    TEventLoop& operator=(const TEventLoop&) = delete;

    /// The program's loop, created on first use; components default to it.
    static TEventLoop& Main();

    /// Watch fd for the events in mask (FD_*) on behalf of sink. A new call for
    /// the same fd replaces the previous one; mask 0 stops watching. Returns
    /// false if the descriptor cannot be watched. The fd is switched to
    /// non-blocking mode. Closing the fd does not cancel: call Select(fd, 0, ...)
    /// or Unselect(fd) first.
    bool Select(int fd, uint32_t mask, TNotifySink& sink, uint32_t code);
    /// Stops watching fd (as Select with mask 0); an fd not watched is ignored.
    void Unselect(int fd);
    /// Unselect for a descriptor that the caller closes right after, and
    /// that no other process shares (a socket made with SOCK_CLOEXEC, in a
    /// program that does not fork without exec): the close itself ends the
    /// watch, so this costs no system call.
    void UnselectClosing(int fd);
    /// Report FD_WRITE once more when fd becomes writable (after a send would block).
    void ReenableWrite(int fd);

    /// Queue a notification for sink; it is delivered by a later RunOnce, after
    /// the ones queued before it.
    void Post(TNotifySink& sink, uint32_t code, uintptr_t wParam, intptr_t lParam);
    /// Queue {code, 0, 0} for sink, to be delivered before this loop next
    /// waits, or before a loop nested in a handler (a modal notice) waits:
    /// for work that usually gets done anyway before then (bytes held back
    /// to go out together) and must not wait behind a wait. Unlike Post it
    /// does not keep the pass it is delivered in from waiting, and does not
    /// count as delivered, so it costs no pass of the loop of its own.
    void PostBeforeWait(TNotifySink& sink, uint32_t code);

    /// A repeating timer: sink gets {TimerNotify, id, 0} every intervalMs.
    /// Ticks missed while the loop was busy are not made up: one tick is
    /// delivered and the next is due one interval later.
    TTimerId SetTimer(TNotifySink& sink, uint32_t intervalMs);
    /// Restarts a running timer: its next tick is due intervalMs from now,
    /// and it repeats at that interval. The id stays, and among timers due
    /// at the same moment the timer keeps the place its SetTimer gave it.
    /// Costs less than KillTimer and SetTimer, and nothing when the timer
    /// is already due then (a handler of its tick asking for the same
    /// interval). Returns false, changing nothing, when id is not running
    /// or intervalMs is 0.
    bool ResetTimer(TTimerId id, uint32_t intervalMs);
    /// Stops a timer: no tick of it arrives afterwards. An id that is no
    /// longer running is ignored.
    void KillTimer(TTimerId id);

    /// Look host up (IPv4) on one of at most four worker threads, in the order
    /// asked (a resolver that never answers holds a thread, not the loop, and
    /// not one thread per look-up). When done, sink gets
    /// {code, address, error}: address is the first IPv4 address in network
    /// byte order, error 0 on success and non-zero (from getaddrinfo) when the
    /// name cannot be resolved, the address then being all ones.
    /// Returns false if the look-up cannot start.
    bool Resolve(const std::string& host, TNotifySink& sink, uint32_t code);

    /// Handle what is ready: due timers, queued posts, socket events and
    /// finished look-ups, waiting at most timeoutMs (-1: until something
    /// happens) when nothing is ready. Returns true if anything was delivered.
    /// Posts made meanwhile wait for the next call, so a handler may run a
    /// nested RunOnce (a modal notice) and every call returns.
    bool RunOnce(int timeoutMs);
    /// Runs RunOnce until Quit is called.
    void Run();
    /// Makes the innermost Run return once the current round is over; may be
    /// called from any handler. Without a Run under way it does nothing.
    void Quit();

    /// For nesting inside another loop: a descriptor that becomes readable
    /// when RunOnce(0) has work, and the time until the next timer is due
    /// (-1 when none; never negative otherwise).
    ///@{
    int Fd() const;
    int NextTimeoutMs() const;
    ///@}

    /// The clock this loop runs on.
    TClock& Clock() const;

private:
    friend class TNotifySink;
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

/// The handler that a sink calls for each notification addressed to it.
using THandler = std::function<void(const TNotifyMsg&)>;

/// A "hidden window": owned by the object that receives the notifications.
/// Destroying it cancels its socket selections, timers, look-ups and queued
/// posts, so no notification ever reaches a destroyed object; it costs what
/// the sink itself holds, whatever else the loop watches. It may be
/// destroyed from inside its own handler, and must not outlive its loop. An
/// exception escaping the handler is caught by the loop and dropped.
class ZORVEL_API TNotifySink {
public:
    /// A sink on loop whose notifications go to handler.
    TNotifySink(TEventLoop& loop, THandler handler);
    /// The same for a handler no wider than a pointer that copies as plain
    /// bytes (a lambda that captures only `this`): it is kept inside the
    /// sink, with no allocation.
    template <class F>
        requires(sizeof(F) <= sizeof(void*) && std::is_trivially_copyable_v<F> &&
                 std::is_trivially_destructible_v<F> &&
                 std::is_invocable_v<const F&, const TNotifyMsg&> &&
                 !std::is_pointer_v<F> && !std::is_null_pointer_v<F>)
    TNotifySink(TEventLoop& loop, F handler) : FLoop(loop), FCall(&CallInline<F>) {
        ::new (static_cast<void*>(FStore)) F(handler);
        FId = Register();
    }
    /// Cancels everything addressed to the sink (see the class).
    ~TNotifySink();
    TNotifySink(const TNotifySink&) = delete;
    TNotifySink& operator=(const TNotifySink&) = delete;

    /// The loop the sink belongs to.
    TEventLoop& Loop() const { return FLoop; }
    /// The sink's number in its loop, unique for the loop's life.
    uint64_t Id() const { return FId; }

private:
    friend class TEventLoop;
    friend class detail::TSinkTable;
    // Calls the handler kept in store; the loop calls it on a copy of the
    // store, so the handler may destroy the sink.
    using TCall = void (*)(const void* store, const TNotifyMsg& msg);
    template <class F> static void CallInline(const void* store, const TNotifyMsg& msg) {
        (*static_cast<const F*>(store))(msg);
    }
    // A THandler lives on the heap, its pointer in the store.
    static void CallHeap(const void* store, const TNotifyMsg& msg);
    uint64_t Register();

    TEventLoop& FLoop;
    TCall FCall = nullptr; // null: no handler
    alignas(void*) unsigned char FStore[sizeof(void*)];
    uint64_t FId;
};

} // namespace zorvel
