// SPDX-License-Identifier: MIT
// Online notices with direct-connection details through the client's
// dispatch, with 1,000 and with 200,000 contacts' details already known: the
// peer table is indexed, so a notice costs the same either way.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/direct/DirectControl.h"
#include "zorvel/protocol/PacketBuf.h"

namespace {

using namespace zorvel;

std::string Be(uint32_t v, int width) {
    std::string s;
    for (int i = width - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

std::string Tlv(uint16_t type, const std::string& value) {
    return Be(type, 2) + Be(static_cast<uint32_t>(value.size()), 2) + value;
}

// SNAC(3,0x0B) as a server sends it: the UIN, the details block (37 bytes,
// type 4), the external address and the status.
std::string Notice(uint32_t uin) {
    const std::string text = std::to_string(uin);
    std::string details = std::string("\xC0\xA8\x01\x02", 4) + Be(4000, 4) + "\x04" + Be(8, 2) +
                          Be(uin * 2654435761u, 4) + std::string(22, '\0');
    return Be(3, 2) + Be(0x0B, 2) + Be(0, 2) + Be(0, 4) + Be(static_cast<uint32_t>(text.size()), 1) +
           text + Be(0, 2) + Be(4, 2) + Tlv(1, Be(0x50, 2)) + Tlv(0x0C, details) +
           Tlv(0x0A, std::string("\x7F\x00\x00\x01", 4)) + Tlv(6, Be(0x00020001, 4));
}

void BM_OnlineNotices(benchmark::State& state) {
    const auto known = static_cast<uint32_t>(state.range(0));
    // A server that never answers: the client needs only its control.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener, reinterpret_cast<sockaddr*>(&addr), len);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    TEventLoop loop;
    TICQClient client(nullptr, loop);
    client.ICQServer = "127.0.0.1";
    client.ICQPort = ntohs(addr.sin_port);
    client.UIN = 1000;
    client.DirectFirstPort = 0;
    // A few contacts, none of them among those announced: no connections.
    for (int i = 0; i < 10; ++i) client.ContactList.Add(std::to_string(1 + i));
    size_t statuses = 0;
    client.OnStatusChange = [&](TObject*, const std::string&, uint32_t) { ++statuses; };
    client.Login(0);
    if (!client.Direct()) {
        state.SkipWithError("no direct-connection control");
        return;
    }
    std::vector<std::string> notices;
    notices.reserve(known);
    for (uint32_t i = 0; i < known; ++i) notices.push_back(Notice(100000 + i));
    auto feed = [&](const std::string& snac) {
        TFLAPHead head{0x2A, 2, 0, static_cast<uint16_t>(snac.size())};
        client.DispatchFLAP(head, reinterpret_cast<const uint8_t*>(snac.data()));
    };
    for (const std::string& n : notices) feed(n); // every contact's details known
    size_t i = 0;
    for (auto _ : state) {
        feed(notices[i]);
        if (++i == notices.size()) i = 0;
    }
    if (client.Direct()->PeerCount() != known) state.SkipWithError("peer table lost a record");
    if (!client.Direct()->Clients().empty()) state.SkipWithError("a connection was opened");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["known_peers"] = static_cast<double>(client.Direct()->PeerCount());
    benchmark::DoNotOptimize(statuses);
    close(listener);
}
BENCHMARK(BM_OnlineNotices)->Arg(1000)->Arg(200000);

} // namespace
