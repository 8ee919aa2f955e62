// SPDX-License-Identifier: MIT
// Host look-ups on a few worker threads, their results handed back to the
// loop as ordinary notifications. A look-up of a destroyed sink is dropped
// from the queue, or its result once it comes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "zorvel/platform/detail/SinkTable.h"
#include "zorvel/platform/detail/WakeFd.h"

namespace zorvel::detail {

// What one look-up found: the first IPv4 address in network byte order
// (all ones on failure) and 0 or the error.
struct TLookUpResult {
    uint32_t Address = 0xFFFFFFFF;
    uint32_t Error = 0;
};
using TLookUpFn = std::function<TLookUpResult(const std::string& host)>;

// getaddrinfo for IPv4; the error is errno for a system failure, else the
// positive value of getaddrinfo's code.
TLookUpResult LookUpHost(const std::string& host);

class TResolverPool {
public:
    // A silent resolver keeps a thread for as long as its time-out; more
    // threads than this would only pile up behind it.
    static constexpr unsigned MaxThreads = 4;

    // lookUp: null means LookUpHost. It runs on the workers.
    TResolverPool(TSinkTable& sinks, std::shared_ptr<TWakeFd> wake, TLookUpFn lookUp = nullptr);
    // Tells the workers to end; one inside a look-up ends after it.
    ~TResolverPool();
    TResolverPool(const TResolverPool&) = delete;
    TResolverPool& operator=(const TResolverPool&) = delete;

    // Queues the look-up; false if no worker can be had to run it.
    bool Resolve(const std::string& host, uint64_t sink, uint32_t code);
    // Cancels every look-up of a sink being destroyed.
    void DropSink(TSinkTable::Entry& entry);
    // Delivers the finished look-ups: {code, address, error}.
    int Run();

    bool Idle() const { return FLookups.empty(); }
    // Workers alive now, and the most that ever ran look-ups at once.
    unsigned Threads() const;
    unsigned MostBusy() const;
    // Look-ups waiting for a worker.
    size_t Queued() const;

    struct Shared;

private:
    struct Lookup {
        uint64_t Sink;
        uint32_t Code;
    };
    TSinkTable& FSinks;
    std::shared_ptr<Shared> FShared;
    std::unordered_map<uint64_t, Lookup> FLookups;
    uint64_t FNextRequest = 1;
};

} // namespace zorvel::detail
