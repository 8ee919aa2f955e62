// SPDX-License-Identifier: MIT
// The login server's answers to the challenge login, in whatever order and
// shape: SNAC(0x17,7) keys, (0x17,3) answers, (0x17,1) refusals and the
// closes between them, against a client waiting for its key or for the
// answer to its hash, with or without the fallback to the channel-1 login.
//
// Input: byte 0 the settings (bits 0-1 the method and fallback, bit 2: the
// key has come already, bit 3: a handler logs off on errors, bit 4: one
// destroys the client when the login fails), then packets, each a subtype
// byte (its low 2 bits pick 7, 3, 1 or a close), a length byte and that
// many body bytes.
//
// Connections go to a SOCKS5 proxy address on 127.0.0.1 where nothing
// listens, so a redirection or fallback never leaves this machine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzClient.h"

using namespace zorvel;

namespace {

const uint8_t Hello[] = {0x2A, 1, 0, 0, 0, 4, 0, 0, 0, 1};
const uint8_t Key[] = {0, 10, '3', '1', '4', '1', '5', '9', '2', '6', '5', '3'};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t settings = 0;
    if (!fuzz::TakeSettings(data, size, settings)) return 0;

    auto client = std::make_unique<TICQClient>(nullptr, fuzz::Loop());
    client->UIN = 1234567;
    client->Password = (settings & 0x20) ? std::string(40, 'p') : std::string("secret");
    client->ICQServer = "127.0.0.1";
    client->ICQPort = 5190;
    client->ProxyType = P_SOCKS5;
    client->ProxyHost = "127.0.0.1";
    client->ProxyPort = 1;
    client->ProxyResolve = true;
    client->DisableDirectConnections = true;
    switch (settings & 3) {
    case 0: client->LoginMethod = lmAuto; break;
    case 1: client->LoginMethod = lmChallenge; break;
    default:
        client->LoginMethod = lmAuto;
        client->AllowLegacyLogin = true;
        break;
    }
    if (settings & 0x08) {
        TICQClient* c = client.get();
        c->OnError = [c](TObject*, TErrorType, const std::string&) { c->LogOff(); };
    }
    if (settings & 0x10) client->OnConnectionFailed = [&client](TObject*) { client.reset(); };

    client->Login(0);
    if (client) client->Net().DataReceived(Hello, sizeof Hello);
    if (client && (settings & 0x04)) fuzz::DispatchSNAC(*client, 0x17, 7, 0, Key, sizeof Key);

    static const uint16_t subtypes[] = {7, 3, 1};
    size_t pos = 0;
    while (client && pos + 2 <= size) {
        const uint8_t kind = data[pos] & 3;
        size_t len = data[pos + 1];
        pos += 2;
        if (len > size - pos) len = size - pos;
        if (kind == 3) {
            // The server hangs up here.
            client->Net().Disconnect();
        } else {
            fuzz::DispatchSNAC(*client, 0x17, subtypes[kind], 0, data + pos, len);
        }
        pos += len;
    }
    client.reset();
    return 0;
}
