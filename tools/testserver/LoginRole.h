// The login server: checks the UIN and hidden password of a login request and
// either refuses it or redirects the client to the main server with a fresh
// cookie; it also registers new UINs.
#pragma once

#include <cstdint>
#include <map>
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
    void Refuse(TConnection& c, const std::string& uinText, bool knownAccount);
    void NewUINRequest(TConnection& c, const TSnacHeader& head, TReader& r);

    TServer& FServer;
    // Connections that said the 4-byte hello without a login: they speak SNACs
    // (registration) from then on.
    std::map<uint32_t, bool> FSnacMode;
};

} // namespace zorvel::testserver
