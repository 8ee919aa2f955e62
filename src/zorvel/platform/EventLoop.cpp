#include "zorvel/platform/EventLoop.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zorvel {

uint64_t TSteadyClock::NowMs() const {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

// What the look-up workers share with the loop. It lives as long as the last
// of them, so a worker finishing after the loop is gone writes into memory and
// a descriptor that still exist.
struct TResolveShared {
    struct Done {
        uint64_t Request;
        uint32_t Address;
        uint32_t Error;
    };
    std::mutex Lock;
    std::vector<Done> Finished;
    int WakeFd = -1; // eventfd: also signals queued posts

    TResolveShared() : WakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~TResolveShared() {
        if (WakeFd >= 0) close(WakeFd);
    }
    void Wake() const {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(WakeFd, &one, sizeof one);
    }
};

void LookUp(const std::shared_ptr<TResolveShared>& shared, uint64_t request,
            const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    uint32_t address = 0xFFFFFFFF;
    uint32_t error = 0;
    if (rc != 0) {
        error = rc == EAI_SYSTEM && errno != 0 ? static_cast<uint32_t>(errno)
                                               : static_cast<uint32_t>(rc < 0 ? -rc : rc);
    } else {
        error = static_cast<uint32_t>(-EAI_NONAME);
        for (addrinfo* p = res; p; p = p->ai_next) {
            if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
                address = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
                error = 0;
                break;
            }
        }
        freeaddrinfo(res);
    }
    {
        std::lock_guard<std::mutex> g(shared->Lock);
        shared->Finished.push_back({request, address, error});
    }
    shared->Wake();
}

// Epoll's user data carries the descriptor and the generation of its
// selection, so an event for a closed descriptor whose number was reused by a
// new selection in the same wake-up is recognised as stale.
uint64_t PackKey(int fd, uint32_t gen) {
    return static_cast<uint64_t>(gen) << 32 | static_cast<uint32_t>(fd);
}

} // namespace

struct TEventLoop::Impl {
    struct Selection {
        uint64_t Sink;
        uint32_t Mask;
        uint32_t Code;
        uint32_t Gen;
        // The other selections of the same sink, by descriptor (-1: none).
        int PrevFd;
        int NextFd;
        bool Connecting; // FD_CONNECT still owed
        bool WriteArmed; // one FD_WRITE owed once writable
        bool ReadClosed; // FD_CLOSE delivered (or the socket is dead): no more reads
        bool InEpoll;
        bool Used;
    };
    struct Posted {
        uint64_t Seq;
        uint64_t Sink;
        TNotifyMsg Msg;
    };
    struct Timer {
        uint64_t Sink;
        uint32_t Interval;
        uint64_t Deadline;
    };
    struct HeapItem {
        uint64_t Deadline;
        TTimerId Id;
        bool operator>(const HeapItem& o) const {
            return Deadline != o.Deadline ? Deadline > o.Deadline : Id > o.Id;
        }
    };
    struct Lookup {
        uint64_t Sink;
        uint32_t Code;
    };

    TSteadyClock Steady;
    TClock* Clock;
    int Epoll;
    std::shared_ptr<TResolveShared> Shared = std::make_shared<TResolveShared>();
    bool Quit = false;

    // Sinks live in slots; a sink's id is its slot and the slot's
    // generation, which moves on whenever the slot is freed, so the id of a
    // destroyed sink never names another. Each entry lists what the sink
    // holds in the loop, so that destroying it walks none of the loop's
    // tables: its selections are linked through their records, its timers
    // kept in a short list. Queued posts and look-ups in flight are not
    // listed: they find no sink when their turn comes and are dropped then.
    struct SinkEntry {
        TNotifySink* Sink = nullptr; // null: the slot is free
        uint32_t Gen = 1;
        int FirstFd = -1;
        std::vector<TTimerId> Timers;
    };
    std::vector<SinkEntry> Sinks;
    std::vector<uint32_t> FreeSlots;

    static uint32_t SlotOf(uint64_t id) { return static_cast<uint32_t>(id); }

    SinkEntry* FindSink(uint64_t id) {
        uint32_t slot = SlotOf(id);
        if (slot >= Sinks.size()) return nullptr;
        SinkEntry& e = Sinks[slot];
        return e.Sink && e.Gen == static_cast<uint32_t>(id >> 32) ? &e : nullptr;
    }

    uint64_t AddSink(TNotifySink* sink) {
        uint32_t slot;
        if (!FreeSlots.empty()) {
            slot = FreeSlots.back();
            FreeSlots.pop_back();
        } else {
            slot = static_cast<uint32_t>(Sinks.size());
            Sinks.emplace_back();
        }
        Sinks[slot].Sink = sink;
        return static_cast<uint64_t>(Sinks[slot].Gen) << 32 | slot;
    }

    std::deque<Posted> Posts;
    uint64_t NextPostSeq = 1;
    bool WakePending = false;
    // Set once Fd() was handed out: only a loop outside needs the wake-up
    // descriptor to show queued posts. Otherwise the next RunOnce finds them
    // itself, and a post costs no write and no read of the descriptor.
    bool Watched = false;

    // By descriptor number: descriptors are small and dense.
    std::vector<Selection> Selections;
    uint32_t NextGen = 1;

    std::unordered_map<TTimerId, Timer> Timers;
    std::priority_queue<HeapItem, std::vector<HeapItem>, std::greater<HeapItem>> Heap;
    TTimerId NextTimerId = 1;

    std::unordered_map<uint64_t, Lookup> Lookups;
    uint64_t NextLookup = 1;

    explicit Impl(TClock* clock)
        : Clock(clock ? clock : &Steady), Epoll(epoll_create1(EPOLL_CLOEXEC)) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = UINT64_MAX;
        epoll_ctl(Epoll, EPOLL_CTL_ADD, Shared->WakeFd, &ev);
    }
    ~Impl() {
        if (Epoll >= 0) close(Epoll);
    }

    // Calls the sink's handler. The handler is copied first, so the sink may
    // be destroyed (or a nested loop may call the same sink) while it runs.
    bool Deliver(uint64_t sinkId, const TNotifyMsg& msg) {
        SinkEntry* e = FindSink(sinkId);
        if (!e) return false;
        THandler handler = e->Sink->FHandler;
        if (handler) {
            try {
                handler(msg);
            } catch (...) {
                // An application handler's failure must not take the loop down.
            }
        }
        return true;
    }

    void RemoveSink(uint64_t id) {
        SinkEntry* e = FindSink(id);
        if (!e) return;
        for (int fd = e->FirstFd; fd != -1;) {
            Selection& sel = Selections[static_cast<size_t>(fd)];
            if (sel.InEpoll) epoll_ctl(Epoll, EPOLL_CTL_DEL, fd, nullptr);
            sel.Used = false;
            fd = sel.NextFd;
        }
        for (TTimerId timer : e->Timers) Timers.erase(timer);
        e->Sink = nullptr;
        e->FirstFd = -1;
        e->Timers = {};
        ++e->Gen;
        FreeSlots.push_back(SlotOf(id));
    }

    // A sink's timers are few (a timer object has one): a plain list.
    static void Unlist(std::vector<TTimerId>& list, TTimerId item) {
        auto at = std::find(list.begin(), list.end(), item);
        if (at == list.end()) return;
        *at = list.back();
        list.pop_back();
    }

    void Link(int fd, Selection& s) {
        SinkEntry* e = FindSink(s.Sink);
        s.PrevFd = -1;
        s.NextFd = e ? e->FirstFd : -1;
        if (!e) return;
        if (e->FirstFd != -1) Selections[static_cast<size_t>(e->FirstFd)].PrevFd = fd;
        e->FirstFd = fd;
    }

    void Unlink(int fd, Selection& s) {
        if (s.NextFd != -1) Selections[static_cast<size_t>(s.NextFd)].PrevFd = s.PrevFd;
        if (s.PrevFd != -1) {
            Selections[static_cast<size_t>(s.PrevFd)].NextFd = s.NextFd;
        } else if (SinkEntry* e = FindSink(s.Sink); e && e->FirstFd == fd) {
            e->FirstFd = s.NextFd;
        }
        s.PrevFd = s.NextFd = -1;
    }

    // The selection of fd, if any.
    Selection* At(int fd) {
        if (fd < 0 || static_cast<size_t>(fd) >= Selections.size()) return nullptr;
        Selection& s = Selections[static_cast<size_t>(fd)];
        return s.Used ? &s : nullptr;
    }

    // Ends a selection: out of epoll and off its sink's list.
    void Drop(int fd, Selection& s) {
        if (s.InEpoll) epoll_ctl(Epoll, EPOLL_CTL_DEL, fd, nullptr);
        Unlink(fd, s);
        s.Used = false;
    }

    // --- selections ---

    static uint32_t Interest(const Selection& s) {
        if (s.Connecting) return EPOLLOUT;
        uint32_t e = s.WriteArmed ? uint32_t{EPOLLOUT} : 0u;
        if (!s.ReadClosed && (s.Mask & (FD_READ | FD_CLOSE | FD_ACCEPT))) e |= EPOLLIN | EPOLLRDHUP;
        return e;
    }

    // Brings epoll in line with what the selection still waits for. A
    // selection that waits for nothing leaves epoll, since epoll would keep
    // reporting a hang-up on it forever.
    bool Update(int fd, Selection& s) {
        uint32_t want = Interest(s);
        if (want == 0) {
            if (s.InEpoll) epoll_ctl(Epoll, EPOLL_CTL_DEL, fd, nullptr);
            s.InEpoll = false;
            return true;
        }
        epoll_event ev{};
        ev.events = want;
        ev.data.u64 = PackKey(fd, s.Gen);
        // The descriptor may have been closed and reused behind our back, so
        // try the other operation when the first says the state differs.
        int op = s.InEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (epoll_ctl(Epoll, op, fd, &ev) != 0) {
            if (errno != ENOENT && errno != EEXIST) return false;
            op = errno == ENOENT ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
            if (epoll_ctl(Epoll, op, fd, &ev) != 0) return false;
        }
        s.InEpoll = true;
        return true;
    }

    bool Select(int fd, uint32_t mask, uint64_t sink, uint32_t code) {
        if (mask == 0) {
            Unselect(fd);
            return true;
        }
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        bool connected = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
        if (static_cast<size_t>(fd) >= Selections.size())
            Selections.resize(std::max<size_t>(static_cast<size_t>(fd) + 1, 2 * Selections.size()));
        Selection& s = Selections[static_cast<size_t>(fd)];
        const bool fresh = !s.Used;
        bool inEpoll = !fresh && s.InEpoll;
        if (!fresh && s.Sink != sink) Unlink(fd, s);
        const bool linked = !fresh && s.Sink == sink;
        const int prev = s.PrevFd, next = s.NextFd;
        s = Selection{};
        s.Sink = sink, s.Mask = mask, s.Code = code, s.Gen = NextGen++, s.InEpoll = inEpoll;
        s.Used = true;
        if (linked) {
            s.PrevFd = prev, s.NextFd = next;
        } else {
            Link(fd, s);
        }
        s.Connecting = (mask & FD_CONNECT) && !connected;
        s.WriteArmed = (mask & FD_WRITE) && !s.Connecting;
        if (!Update(fd, s)) {
            Drop(fd, s);
            return false;
        }
        return true;
    }

    void Unselect(int fd) {
        if (Selection* s = At(fd)) Drop(fd, *s);
    }

    void ReenableWrite(int fd) {
        Selection* s = At(fd);
        if (!s || !(s->Mask & FD_WRITE)) return;
        s->WriteArmed = true;
        Update(fd, *s);
    }

    Selection* Find(int fd, uint32_t gen) {
        Selection* s = At(fd);
        return s && s->Gen == gen ? s : nullptr;
    }

    // Turns one epoll report into socket notifications. Each handler may
    // close, reselect or unselect the descriptor or destroy its sink, so the
    // selection is looked up afresh after every delivery.
    int Dispatch(int fd, uint32_t gen, uint32_t ev) {
        int delivered = 0;
        Selection* s = Find(fd, gen);
        if (!s) return 0;
        auto send = [&](uint32_t event, uint32_t error) {
            TNotifyMsg m{s->Code, static_cast<uintptr_t>(fd),
                         static_cast<intptr_t>(event | (error & 0xFFFF) << 16)};
            if (Deliver(s->Sink, m)) ++delivered;
            s = Find(fd, gen);
            return s != nullptr;
        };
        const uint32_t failed = EPOLLERR | EPOLLHUP;

        if (s->Connecting) {
            if (!(ev & (EPOLLOUT | failed))) return 0;
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err == 0) {
                sockaddr_storage peer{};
                socklen_t plen = sizeof peer;
                if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0)
                    err = ENOTCONN; // hung up without ever connecting
            }
            s->Connecting = false;
            s->WriteArmed = err == 0 && (s->Mask & FD_WRITE);
            s->ReadClosed = err != 0;
            Update(fd, *s);
            if (!send(FD_CONNECT, static_cast<uint32_t>(err))) return delivered;
            if (err != 0) return delivered;
        }

        if (s->WriteArmed && (ev & (EPOLLOUT | failed))) {
            s->WriteArmed = false;
            Update(fd, *s);
            if (!send(FD_WRITE, 0)) return delivered;
        }

        if ((s->Mask & FD_ACCEPT) && (ev & EPOLLIN)) {
            if (!send(FD_ACCEPT, 0)) return delivered;
        }

        if (!s->ReadClosed && (s->Mask & (FD_READ | FD_CLOSE)) &&
            (ev & (EPOLLIN | EPOLLRDHUP | failed))) {
            // Only a hang-up or an error raises the question whether data
            // is still waiting before the end; a plain read needs no look.
            bool ended = false;
            if (ev & (EPOLLRDHUP | failed)) {
                int pending = 0;
                if (ioctl(fd, FIONREAD, &pending) != 0) pending = 0;
                ended = pending == 0;
            }
            if (!ended) {
                if (s->Mask & FD_READ) send(FD_READ, 0);
                return delivered;
            }
            s->ReadClosed = true;
            Update(fd, *s);
            if ((s->Mask & FD_READ) && !send(FD_READ, 0)) return delivered;
            if (s->Mask & FD_CLOSE) send(FD_CLOSE, 0);
            return delivered;
        }

        // A hang-up or error that nothing above consumed would be reported
        // again on every wait: stop watching instead of spinning.
        if (delivered == 0 && (ev & failed) && (s = Find(fd, gen))) {
            s->ReadClosed = true;
            s->WriteArmed = false;
            Update(fd, *s);
        }
        return delivered;
    }

    // --- timers ---

    TTimerId SetTimer(uint64_t sink, uint32_t interval) {
        if (interval == 0) return 0;
        SinkEntry* owner = FindSink(sink);
        if (!owner) return 0;
        TTimerId id = NextTimerId++;
        uint64_t deadline = Clock->NowMs() + interval;
        Timers[id] = Timer{sink, interval, deadline};
        owner->Timers.push_back(id);
        Heap.push({deadline, id});
        return id;
    }

    void KillTimer(TTimerId id) {
        auto it = Timers.find(id);
        if (it == Timers.end()) return;
        if (SinkEntry* owner = FindSink(it->second.Sink)) Unlist(owner->Timers, id);
        Timers.erase(it);
        // Killed timers leave their heap entries behind until they reach the
        // top; a program that keeps restarting long timers would pile them up.
        if (Heap.size() > 2 * Timers.size() + 1024) Rebuild();
    }

    void Rebuild() {
        std::vector<HeapItem> live;
        live.reserve(Timers.size());
        for (const auto& [id, t] : Timers) live.push_back({t.Deadline, id});
        Heap = decltype(Heap)(std::greater<HeapItem>(), std::move(live));
    }

    // Drops heap entries of killed or rescheduled timers from the top.
    const HeapItem* TopTimer() {
        while (!Heap.empty()) {
            const HeapItem& top = Heap.top();
            auto it = Timers.find(top.Id);
            if (it != Timers.end() && it->second.Deadline == top.Deadline) return &top;
            Heap.pop();
        }
        return nullptr;
    }

    int RunTimers() {
        // No timer, no need to read the clock (a system call on some machines).
        if (Heap.empty()) return 0;
        int delivered = 0;
        uint64_t now = Clock->NowMs();
        // A timer rescheduled below is due after now, so this ends.
        while (const HeapItem* top = TopTimer()) {
            if (top->Deadline > now) break;
            TTimerId id = top->Id;
            Heap.pop();
            Timer& t = Timers[id];
            t.Deadline = now + t.Interval;
            Heap.push({t.Deadline, id});
            if (Deliver(t.Sink, TNotifyMsg{TimerNotify, static_cast<uintptr_t>(id), 0}))
                ++delivered;
        }
        return delivered;
    }

    int NextTimerMs() {
        const HeapItem* top = TopTimer();
        if (!top) return -1;
        uint64_t now = Clock->NowMs();
        if (top->Deadline <= now) return 0;
        return static_cast<int>(std::min<uint64_t>(top->Deadline - now, INT32_MAX));
    }

    // --- posts ---

    void Post(uint64_t sink, const TNotifyMsg& msg) {
        Posts.push_back({NextPostSeq++, sink, msg});
        ShowPosts();
    }

    void ShowPosts() {
        if (Watched && !Posts.empty() && !WakePending) {
            WakePending = true;
            Shared->Wake();
        }
    }

    // Only what was queued before this call: a handler that posts again is
    // served by the next round, so RunOnce always returns.
    int RunPosts() {
        int delivered = 0;
        uint64_t end = NextPostSeq;
        while (!Posts.empty() && Posts.front().Seq < end) {
            Posted p = Posts.front();
            Posts.pop_front();
            if (Deliver(p.Sink, p.Msg)) ++delivered;
        }
        return delivered;
    }

    // --- look-ups ---

    bool Resolve(const std::string& host, uint64_t sink, uint32_t code) {
        uint64_t request = NextLookup++;
        Lookups[request] = Lookup{sink, code};
        try {
            std::thread([shared = Shared, request, host] {
                LookUp(shared, request, host);
            }).detach();
        } catch (...) {
            Lookups.erase(request);
            return false;
        }
        return true;
    }

    int RunLookups() {
        // Nothing asked, nothing to take: spares a lock on every round.
        if (Lookups.empty()) return 0;
        std::vector<TResolveShared::Done> done;
        {
            std::lock_guard<std::mutex> g(Shared->Lock);
            done.swap(Shared->Finished);
        }
        int delivered = 0;
        for (const auto& d : done) {
            auto it = Lookups.find(d.Request);
            if (it == Lookups.end()) continue; // its sink is gone
            Lookup l = it->second;
            Lookups.erase(it);
            if (Deliver(l.Sink, TNotifyMsg{l.Code, static_cast<uintptr_t>(d.Address),
                                           static_cast<intptr_t>(d.Error)}))
                ++delivered;
        }
        return delivered;
    }

    // --- the loop ---

    int RunOnce(int timeoutMs) {
        int delivered = RunTimers();
        delivered += RunPosts();

        int wait = timeoutMs;
        if (delivered > 0 || !Posts.empty()) {
            wait = 0;
        } else if (!Clock->IsManual()) {
            int next = NextTimerMs();
            if (next >= 0 && (wait < 0 || next < wait)) wait = next;
        }

        epoll_event events[64];
        int n = epoll_wait(Epoll, events, 64, wait);
        for (int i = 0; i < n; ++i) {
            uint64_t key = events[i].data.u64;
            if (key == UINT64_MAX) {
                uint64_t count;
                [[maybe_unused]] ssize_t r = read(Shared->WakeFd, &count, sizeof count);
                WakePending = false;
                continue;
            }
            delivered += Dispatch(static_cast<int>(key & 0xFFFFFFFF),
                                  static_cast<uint32_t>(key >> 32), events[i].events);
        }
        delivered += RunLookups();
        if (delivered == 0 && wait != 0) delivered += RunTimers();

        // Posts made during this round must keep the descriptor readable for
        // an outer loop that waits on Fd().
        ShowPosts();
        return delivered;
    }
};

TEventLoop::TEventLoop(TClock* clock) : FImpl(std::make_unique<Impl>(clock)) {}
TEventLoop::~TEventLoop() = default;

TEventLoop& TEventLoop::Main() {
    static TEventLoop loop;
    return loop;
}

bool TEventLoop::Select(int fd, uint32_t mask, TNotifySink& sink, uint32_t code) {
    return FImpl->Select(fd, mask, sink.Id(), code);
}
void TEventLoop::Unselect(int fd) {
    FImpl->Unselect(fd);
}
void TEventLoop::ReenableWrite(int fd) {
    FImpl->ReenableWrite(fd);
}

void TEventLoop::Post(TNotifySink& sink, uint32_t code, uintptr_t wParam, intptr_t lParam) {
    FImpl->Post(sink.Id(), TNotifyMsg{code, wParam, lParam});
}

TTimerId TEventLoop::SetTimer(TNotifySink& sink, uint32_t intervalMs) {
    return FImpl->SetTimer(sink.Id(), intervalMs);
}
void TEventLoop::KillTimer(TTimerId id) {
    FImpl->KillTimer(id);
}

bool TEventLoop::Resolve(const std::string& host, TNotifySink& sink, uint32_t code) {
    return FImpl->Resolve(host, sink.Id(), code);
}

bool TEventLoop::RunOnce(int timeoutMs) {
    return FImpl->RunOnce(timeoutMs) > 0;
}

void TEventLoop::Run() {
    FImpl->Quit = false;
    while (!FImpl->Quit) RunOnce(-1);
    FImpl->Quit = false;
}

void TEventLoop::Quit() {
    FImpl->Quit = true;
    FImpl->Shared->Wake();
}

int TEventLoop::Fd() const {
    FImpl->Watched = true;
    FImpl->ShowPosts();
    return FImpl->Epoll;
}

int TEventLoop::NextTimeoutMs() const {
    return FImpl->Posts.empty() ? FImpl->NextTimerMs() : 0;
}

TClock& TEventLoop::Clock() const {
    return *FImpl->Clock;
}

TNotifySink::TNotifySink(TEventLoop& loop, THandler handler)
    : FLoop(loop), FHandler(std::move(handler)), FId(loop.FImpl->AddSink(this)) {}

TNotifySink::~TNotifySink() {
    FLoop.FImpl->RemoveSink(FId);
}

} // namespace zorvel
