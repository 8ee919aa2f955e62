// SPDX-License-Identifier: MIT
// Arbitrary server byte streams, cut into arbitrary blocks, through the FLAP
// framing and the dispatch of a client in each of its states: at the login
// server, at the main server during set-up, logged in, and registering.
//
// Input: byte 0 picks the state and the client's settings, byte 1 seeds the
// block sizes, the rest is the stream.
//
// Every connection goes to a SOCKS5 proxy address on 127.0.0.1 where nothing
// listens, with the proxy resolving names: a redirection to whatever address
// the input names never leaves this machine, and no name is looked up.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/platform/EventLoop.h"

using namespace zorvel;

namespace {

TEventLoop& Loop() {
    static TManualClock clock;
    static TEventLoop loop(&clock);
    return loop;
}

void Feed(TICQClient& client, const uint8_t* data, size_t size) {
    client.Net().DataReceived(data, static_cast<int>(size));
}

const uint8_t Hello[] = {0x2A, 1, 0, 0, 0, 4, 0, 0, 0, 1};
const uint8_t PrivacyRights[] = {0x2A, 2, 0, 1, 0, 10, 0, 9, 0, 3, 0, 0, 0, 0, 0, 0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t settings = data[0];
    uint32_t split = data[1] * 2654435761u + 1;
    data += 2;
    size -= 2;

    auto client = std::make_unique<TICQClient>(nullptr, Loop());
    client->UIN = 1234567;
    client->Password = "secret";
    client->ICQServer = "127.0.0.1";
    client->ICQPort = 5190;
    client->ProxyType = P_SOCKS5;
    client->ProxyHost = "127.0.0.1";
    client->ProxyPort = 1;
    client->ProxyResolve = true;
    if (settings & 0x10) {
        client->ContactList.Add("111");
        client->VisibleList.Add("222");
        client->InvisibleList.Add("333");
    }
    // Handlers that call back in, as the main window does.
    if (settings & 0x20) {
        TICQClient* c = client.get();
        c->OnLogin = [c](TObject*) { c->RequestServerList(); };
        c->OnUserOffline = [c](TObject*, const std::string&) { c->SendMessage(42, "hi"); };
        c->OnPktParse = [](TObject*, const void*, uint32_t, bool) {};
    }
    // A handler that destroys the client in the middle of the stream.
    if (settings & 0x40) client->OnConnectionFailed = [&client](TObject*) { client.reset(); };

    const uint32_t status = (settings & 0x80) ? 0x100 : 0;
    switch (settings & 3) {
    case 0: client->Login(status); break;
    case 1:
        client->Login(status);
        if (client) Feed(*client, Hello, sizeof Hello);
        break;
    case 2:
        client->Login(status);
        if (client) Feed(*client, Hello, sizeof Hello);
        if (client) Feed(*client, PrivacyRights, sizeof PrivacyRights);
        break;
    default: client->RegisterNewUIN("newpass"); break;
    }

    size_t pos = 0;
    while (client && pos < size) {
        split = split * 1103515245u + 12345u;
        size_t n = 1 + (split >> 16) % ((settings & 4) ? 8 : 1500);
        if (n > size - pos) n = size - pos;
        Feed(*client, data + pos, n);
        pos += n;
    }
    client.reset();
    return 0;
}
