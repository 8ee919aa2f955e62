// SPDX-License-Identifier: MIT
// The login server: checks a login, either the channel-1 request with its
// hidden password or the challenge (a fresh random key for SNAC(0x17,6), an
// MD5 answer in SNAC(0x17,2)), and either refuses it or redirects the client
// to the main server with a fresh cookie; it also registers new UINs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zorvel::testserver {

class TServer;
class TConnection;
class TReader;
struct TSnacHeader;

class TLoginRole {
public:
    explicit TLoginRole(TServer& server) : FServer(server) {}
    // Takes over a freshly accepted connection and greets it.
    void Attach(TConnection& c);

private:
    void Packet(TConnection& c, uint8_t channel, std::string_view data);
    void LoginRequest(TConnection& c, std::string_view data);
    void NewUINRequest(TConnection& c, const TSnacHeader& head, TReader& r);
    void KeyRequest(TConnection& c, const TSnacHeader& head, TReader& r);
    void MD5Login(TConnection& c, const TSnacHeader& head, TReader& r);
    // The answer that names the main server, or a refusal: in a channel-4
    // packet for the channel-1 login, in SNAC(0x17,3) for the challenge.
    void Redirect(TConnection& c, const std::string& uinText, uint32_t uin, bool snac,
                  uint32_t reqId);
    void Refuse(TConnection& c, const std::string& uinText, bool knownAccount, bool snac,
                uint32_t reqId);

    TServer& FServer;
    uint32_t FRegistrations = 0; // new UINs given out in this run
    // Connections that said the 4-byte hello without a login: they speak SNACs
    // (registration) from then on.
    std::map<uint32_t, bool> FSnacMode;
    // The key each connection was given, for the UIN it named; used once.
    struct TChallenge {
        std::string UINText;
        std::string Key;
    };
    std::map<uint32_t, TChallenge> FKeys;
};

} // namespace zorvel::testserver
