// SPDX-License-Identifier: MIT
#include "zorvel/platform/detail/ResolverPool.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvel::detail {

// Runs blocking host look-ups on detached threads and matches each result to the request that
// asked for it. Resolve numbers a request, queues it and records its sink in FLookups; Work takes
// it, looks the host up without the lock and leaves the result in Finished, from where Run
// delivers it. Shared is guarded by its mutex, but FLookups and the sink table are used without
// one, so Resolve, DropSink and Run belong on one thread. DropSink needs the entry's Lookups list
// intact, since it names the requests to cancel.
TLookUpResult LookUpHost(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    TLookUpResult out;
    if (rc != 0) {
        // errno holds the cause only for EAI_SYSTEM. Other codes come out positive whichever sign
        // the platform gives them: glibc's -2 for an unknown name is reported as 2.
        out.Error = rc == EAI_SYSTEM && errno != 0 ? static_cast<uint32_t>(errno)
                                                   : static_cast<uint32_t>(rc < 0 ? -rc : rc);
        return out;
    }
    // Stands when the list has no usable IPv4 entry, so such an answer does not pass for success.
    out.Error = static_cast<uint32_t>(-EAI_NONAME);
    for (addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            out.Address = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
            out.Error = 0;
            break;
        }
    }
    freeaddrinfo(res);
    return out;
}

// What the workers share with the loop. It lives as long as the last of
// them, so a worker finishing after the loop is gone writes into memory and a
// descriptor that still exist.
struct TResolverPool::Shared {
    struct Request {
        uint64_t Id;
        std::string Host;
    };
    struct Done {
        uint64_t Id;
        TLookUpResult Result;
    };
    std::shared_ptr<TWakeFd> Wake;
    TLookUpFn LookUp;
    mutable std::mutex Lock;
    std::condition_variable Work;
    std::deque<Request> Queue;
    std::vector<Done> Finished;
    unsigned Threads = 0;
    unsigned Waiting = 0; // workers with nothing to do
    unsigned Busy = 0;
    unsigned MostBusy = 0;
    bool Stop = false;
};

namespace {

// A worker with nothing to do for this long ends; the next look-up starts one.
constexpr auto IdleEnd = std::chrono::seconds(10);

void Work(const std::shared_ptr<TResolverPool::Shared>& shared) {
    std::unique_lock<std::mutex> g(shared->Lock);
    for (;;) {
        while (!shared->Stop && shared->Queue.empty()) {
            ++shared->Waiting;
            bool woken = shared->Work.wait_for(g, IdleEnd, [&] {
                return shared->Stop || !shared->Queue.empty();
            });
            --shared->Waiting;
            // Timed out with the queue still empty: the check after this loop then ends the
            // worker.
            if (!woken) break;
        }
        if (shared->Stop || shared->Queue.empty()) break;
        auto request = std::move(shared->Queue.front());
        shared->Queue.pop_front();
        shared->MostBusy = std::max(shared->MostBusy, ++shared->Busy);
        g.unlock();
        TLookUpResult result = shared->LookUp(request.Host);
        g.lock();
        --shared->Busy;
        // Stored before the wake-up and under the same lock, so a Run that answers the wake-up
        // finds the result.
        shared->Finished.push_back({request.Id, result});
        shared->Wake->Wake();
    }
    --shared->Threads;
}

} // namespace

TResolverPool::TResolverPool(TSinkTable& sinks, std::shared_ptr<TWakeFd> wake, TLookUpFn lookUp)
    : FSinks(sinks), FShared(std::make_shared<Shared>()) {
    FShared->Wake = std::move(wake);
    FShared->LookUp = lookUp ? std::move(lookUp) : TLookUpFn(LookUpHost);
}

TResolverPool::~TResolverPool() {
    {
        std::lock_guard<std::mutex> g(FShared->Lock);
        FShared->Stop = true;
        // Requests not yet started are discarded; a worker inside a look-up sees Stop when it
        // takes the lock again.
        FShared->Queue.clear();
    }
    FShared->Work.notify_all();
}

bool TResolverPool::Resolve(const std::string& host, uint64_t sink, uint32_t code) {
    TSinkTable::Entry* owner = FSinks.Find(sink);
    if (!owner) return false;
    uint64_t request = FNextRequest++;
    {
        std::lock_guard<std::mutex> g(FShared->Lock);
        // A new worker only when none is free for this request.
        if (FShared->Waiting <= FShared->Queue.size() && FShared->Threads < MaxThreads) {
            // Waiting counts workers not yet awake for requests already queued. With one waiting
            // and an empty queue, 1 <= 0 fails and that worker serves; with one request queued
            // ahead, 1 <= 1 holds and another thread starts.
            try {
                std::thread([shared = FShared] { Work(shared); }).detach();
                // The new worker first needs the lock held here, so it sees this count and the
                // request pushed below before it can decide to end.
                ++FShared->Threads;
            } catch (...) {
                // With other workers alive the request just waits for one of them; with none it
                // would never run.
                if (FShared->Threads == 0) return false;
            }
        }
        FShared->Queue.push_back({request, host});
    }
    FShared->Work.notify_one();
    FLookups[request] = Lookup{sink, code};
    if (!owner->Lookups) owner->Lookups = std::make_unique<std::vector<uint64_t>>();
    owner->Lookups->push_back(request);
    return true;
}

void TResolverPool::DropSink(TSinkTable::Entry& entry) {
    if (!entry.Lookups) return;
    const std::vector<uint64_t>& mine = *entry.Lookups;
    {
        std::lock_guard<std::mutex> g(FShared->Lock);
        std::erase_if(FShared->Queue, [&](const Shared::Request& r) {
            return std::find(mine.begin(), mine.end(), r.Id) != mine.end();
        });
    }
    // One under way still finishes; its result finds no request and is dropped.
    for (uint64_t request : mine) FLookups.erase(request);
    // Last, because mine refers to this vector.
    entry.Lookups.reset();
}

int TResolverPool::Run() {
    // Nothing asked, nothing to take: spares a lock on every round.
    if (FLookups.empty()) return 0;
    std::vector<Shared::Done> done;
    {
        std::lock_guard<std::mutex> g(FShared->Lock);
        // Taking the results out lets the handlers run without the lock, which a handler calling
        // Resolve would need.
        done.swap(FShared->Finished);
    }
    int delivered = 0;
    for (const auto& d : done) {
        auto it = FLookups.find(d.Id);
        if (it == FLookups.end()) continue; // its sink is gone
        Lookup l = it->second;
        // Erased and unlisted before the delivery, since the handler may start look-ups or destroy
        // the sink, changing FLookups and the entry.
        FLookups.erase(it);
        if (TSinkTable::Entry* owner = FSinks.Find(l.Sink); owner && owner->Lookups)
            TSinkTable::Unlist(*owner->Lookups, d.Id);
        if (FSinks.Deliver(l.Sink, TNotifyMsg{l.Code, static_cast<uintptr_t>(d.Result.Address),
                                              static_cast<intptr_t>(d.Result.Error)}))
            ++delivered;
    }
    return delivered;
}

unsigned TResolverPool::Threads() const {
    std::lock_guard<std::mutex> g(FShared->Lock);
    return FShared->Threads;
}

unsigned TResolverPool::MostBusy() const {
    std::lock_guard<std::mutex> g(FShared->Lock);
    return FShared->MostBusy;
}

size_t TResolverPool::Queued() const {
    std::lock_guard<std::mutex> g(FShared->Lock);
    return FShared->Queue.size();
}

} // namespace zorvel::detail
