// SPDX-License-Identifier: MIT
// Arbitrary proxy replies, cut into arbitrary blocks, fed to a negotiating
// TProxySock with arbitrary settings (lengths at and beyond what the request
// layouts carry). The events and the data passed on are checked against a
// model that reads the whole stream at once, so a reply taken at the wrong
// length or data lost or doubled shows as well as a crash. Some inputs make
// an event destroy the socket, which AddressSanitizer then watches.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "zorvel/transport/ProxySocket.h"

using namespace zorvel;

namespace {

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) __builtin_trap();                                                             \
    } while (0)

struct TSettings {
    TProxyType Type;
    bool Auth, Resolve;
    size_t User, Pass, Name;
};

struct TOutcome {
    std::vector<std::string> Events;
    std::vector<std::string> Data; // each block DataReceived got
    bool operator==(const TOutcome&) const = default;
};

// What the socket must report for the settings and the blocks, worked out
// from the whole stream.
TOutcome Model(const TSettings& c, const std::vector<std::string>& blocks) {
    std::string s;
    std::vector<size_t> ends;
    for (const auto& b : blocks) {
        s += b;
        ends.push_back(s.size());
    }
    auto at = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    TOutcome out;
    // Data from offset from on: the rest of its block, then every later block.
    auto dataFrom = [&](size_t from) {
        size_t start = 0;
        for (size_t end : ends) {
            size_t first = std::max(start, from);
            if (end > first) out.Data.push_back(s.substr(first, end - first));
            start = end;
        }
    };
    auto refuse = [&](const char* text) {
        out.Events = {std::string("Error ") + text, "ConnectError"};
        return out;
    };
    bool credsTooLong = c.User > 255 || c.Pass > 255;
    if (c.Type == P_NONE) {
        out.Events = {"Connected"};
        dataFrom(0);
        return out;
    }
    if (c.Type == P_SOCKS4) {
        if (c.Auth && c.User > 247) return refuse("SOCKS4 user id is longer than 247 bytes");
        if (s.size() < 8) return out;
        if (at(1) != 90) {
            refuse("SOCKS4 server cannot connect to remote server");
            // The rest of the refusing block is dropped; later blocks are data.
            for (size_t end : ends)
                if (end >= 8) {
                    dataFrom(end);
                    break;
                }
            return out;
        }
        out.Events = {"Connected"};
        dataFrom(8);
        return out;
    }
    if (c.Resolve && c.Name > 249)
        return refuse("Destination name for the SOCKS5 proxy is longer than 249 bytes");
    if (c.Auth && c.User > 255) return refuse("SOCKS5 user name is longer than 255 bytes");
    if (c.Auth && c.Pass > 255) return refuse("SOCKS5 password is longer than 255 bytes");
    if (s.size() < 2) return out;
    if (at(1) == 0xFF) return refuse("Auth methods are not supported by SOCKS5 server");
    size_t r = 2; // where the connect reply starts
    if (at(1) == 2) {
        if (credsTooLong)
            return refuse(c.User > 255 ? "SOCKS5 user name is longer than 255 bytes"
                                       : "SOCKS5 password is longer than 255 bytes");
        if (s.size() < 4) return out;
        if (at(3) != 0) return refuse("SOCKS5 server cannot authenticate us");
        r = 4;
    }
    if (s.size() < r + 4) return out;
    size_t len = 10;
    if (at(r + 3) == 4) len = 22;
    if (at(r + 3) == 3) {
        if (s.size() < r + 5) return out;
        len = 7 + at(r + 4);
    }
    if (s.size() < r + len) return out;
    if (at(r) != 5 || at(r + 1) != 0)
        return refuse("SOCKS5 server cannot connect to remote server");
    out.Events = {"Connected"};
    dataFrom(r + len);
    return out;
}

TEventLoop& Loop() {
    static TEventLoop loop;
    return loop;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    TSettings c{};
    c.Type = static_cast<TProxyType>(in.ConsumeIntegralInRange<int>(0, 2));
    c.Auth = in.ConsumeBool();
    c.Resolve = in.ConsumeBool();
    // Lengths around the limits of the layouts as often as anywhere else.
    auto length = [&] {
        static const size_t edges[] = {0, 1, 9, 246, 247, 248, 249, 250, 255, 256, 300};
        return edges[in.ConsumeIntegralInRange<size_t>(0, std::size(edges) - 1)];
    };
    c.User = length();
    c.Pass = length();
    c.Name = length();
    // 0: nobody destroys the socket; otherwise the n-th event raised does.
    int destroyAt = in.ConsumeIntegralInRange<int>(0, 4);

    auto sock = std::make_unique<TMySock>(Loop());
    sock->ProxyType = c.Type;
    sock->ProxyAuth = c.Auth;
    sock->ProxyResolve = c.Resolve;
    sock->ProxyUserID.assign(c.User, 'u');
    sock->ProxyPass.assign(c.Pass, 'p');
    sock->Host = c.Resolve ? std::string(c.Name, 'h') : "10.0.0.1";
    sock->Port = 5190;

    TOutcome got;
    int raised = 0;
    auto event = [&](std::string name) {
        got.Events.push_back(std::move(name));
        if (++raised == destroyAt) sock.reset();
    };
    sock->OnConnected = [&](TObject*) {
        event("Connected");
        // A handler may send at once, from inside the event.
        if (sock) sock->Send("x", 1);
    };
    sock->OnConnectError = [&](TObject*) { event("ConnectError"); };
    sock->OnError = [&](TObject*, TErrorType type, const std::string& msg) {
        CHECK(type == ERR_PROXY);
        event("Error " + msg);
    };
    // Only blocks sent after the negotiation are packets of ours.
    sock->OnPktDump = [&](TObject*, const void*, uint32_t, bool) {
        CHECK(std::find(got.Events.begin(), got.Events.end(), "Connected") != got.Events.end());
    };
    sock->OnReceive = [&](TObject*, int, const void* buf, uint32_t len) {
        got.Data.emplace_back(static_cast<const char*>(buf), len);
        event("Data");
    };

    // The raw socket "connects"; the requests stay in its queue.
    TClSock* raw = &sock->Sock();
    TOnSockRead read = raw->OnRead;
    TNotifyEvent connected = raw->OnConnected;
    connected(raw);

    std::vector<std::string> blocks;
    while (in.remaining_bytes() > 0 && sock) {
        size_t n = in.ConsumeIntegralInRange<size_t>(0, 64);
        blocks.push_back(in.ConsumeBytesAsString(n));
        // Through copies of the handlers, as the raw socket calls them: the
        // socket may be gone when they return.
        read(raw, -1, blocks.back().data(), static_cast<uint32_t>(blocks.back().size()));
    }
    if (destroyAt != 0) return 0; // the outcome was cut short on purpose

    // Data events interleave with the others; compare them apart.
    std::vector<std::string> events;
    for (const auto& e : got.Events)
        if (e != "Data") events.push_back(e);
    got.Events = events;
    CHECK(got == Model(c, blocks));
    return 0;
}
