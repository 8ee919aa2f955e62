// SPDX-License-Identifier: MIT
// Arbitrary client byte streams, cut into arbitrary blocks, through the test
// server's handling of one connection: the login server's role, or the main
// server's after a valid cookie, with a second account logged in beside it
// for the relays, presence and authorization to reach.
//
// Input: byte 0 picks the role and the server's options, byte 1 seeds the
// block sizes, the rest is what the client sends (its FLAP sequence numbers
// start at 1 on the main server, where the cookie came with 0).
//
// Connections are socket pairs, never network sockets; what the server
// sends is read and dropped.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Accounts.h"
#include "Connection.h"
#include "Server.h"
#include "Wire.h"
#include "zorvel/platform/EventLoop.h"

using namespace zorvel;
using namespace zorvel::testserver;

namespace {

TManualClock& Clock() {
    static TManualClock clock;
    return clock;
}

TEventLoop& Loop() {
    static TEventLoop loop(&Clock());
    return loop;
}

const char* const AccountsText = "account 1001 alicepass\n"
                                 "group 5 Friends\n"
                                 "contact 1002 5 Bob\n"
                                 "awaiting 1003 5 Carol\n"
                                 "permit 1002\n"
                                 "deny 1003\n"
                                 "account 1002 bobpass\n"
                                 "contact 1001 1 Alice\n"
                                 "group 1 General\n"
                                 "account 1003 carolpass\n"
                                 "auth-required\n";

std::string Flap(uint8_t channel, uint16_t seq, const std::string& data) {
    std::string p = {'\x2A', static_cast<char>(channel)};
    PutBE(p, seq, 2);
    PutBE(p, static_cast<uint32_t>(data.size()), 2);
    return p + data;
}

std::string Snac(uint16_t family, uint16_t subtype, const std::string& body) {
    std::string s;
    PutBE(s, family, 2);
    PutBE(s, subtype, 2);
    PutBE(s, 0, 2);
    PutBE(s, 0, 4);
    return s + body;
}

std::string CookieHello(const std::string& cookie) {
    std::string data;
    PutBE(data, 1, 4);
    PutTLV(data, 6, cookie);
    return data;
}

// One connection of the server and the test's end of its socket pair.
class TClientEnd {
public:
    bool Open(TServer& server, bool main) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0)
            return false;
        FFd = sv[1];
        FConn = server.Adopt(sv[0], 0x7F000001, "127.0.0.1:40000", main);
        return FConn != nullptr;
    }
    ~TClientEnd() {
        if (FFd >= 0) ::close(FFd);
    }
    // The connection stays allocated until the server reaps it, which only
    // happens once the input is done.
    void Send(std::string_view bytes) {
        FConn->Feed(bytes);
        Drain();
    }
    void Drain() {
        char sink[65536];
        while (::read(FFd, sink, sizeof sink) > 0) {
        }
    }

private:
    int FFd = -1;
    TConnection* FConn = nullptr;
};

// Bob: logged in and ready, listing Alice, with a direct-connection block.
void LogInBob(TServer& server, TClientEnd& bob) {
    bob.Send(Flap(1, 0, CookieHello(server.IssueCookie(1002))));
    std::string buddy;
    PutByteText(buddy, "1001");
    bob.Send(Flap(2, 1, Snac(3, 4, buddy)));
    std::string status;
    PutTLVNum(status, 6, 0, 4);
    std::string block = std::string("\x7F\x00\x00\x01", 4);
    PutBE(block, 3000, 4);
    block += std::string("\x04\x00\x08\x12\x34\x56\x78", 7);
    block.append(22, '\0');
    PutTLV(status, 0x0C, block);
    bob.Send(Flap(2, 2, Snac(1, 0x1E, status)));
    bob.Send(Flap(2, 3, Snac(1, 2, "")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t settings = data[0];
    uint32_t split = data[1] * 2654435761u + 1;
    std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

    static const TAccounts parsed = [] {
        TAccounts a;
        std::string error;
        if (!a.LoadText(AccountsText, "fuzz", error)) __builtin_trap();
        return a;
    }();
    TAccounts accounts = parsed; // registrations and list changes stay in this run
    TServerOptions options;
    options.SsiPrefix = static_cast<TSsiPrefix>((settings >> 1) % 3);
    options.AnswerKeepAlive = settings & 0x10;
    options.LogPackets = options.LogSent = settings & 0x20; // the redaction reads packets too
    options.BadPassword = static_cast<TBadPasswordReply>((settings >> 2) % 3);
    auto server = std::make_unique<TServer>(Loop(), options, std::move(accounts), nullptr);
    server->SetManualClock(&Clock());

    const bool main = settings & 0x01;
    TClientEnd alice, bob;
    if (!alice.Open(*server, main)) return 0;
    if (main) {
        if ((settings & 0x08) && bob.Open(*server, true)) LogInBob(*server, bob);
        alice.Send(Flap(1, 0, CookieHello(server->IssueCookie(1001))));
    }

    size_t pos = 0;
    while (pos < stream.size()) {
        split = split * 1103515245u + 12345u;
        size_t n = 1 + (split >> 16) % ((settings & 0x40) ? 8 : 1500);
        if (n > stream.size() - pos) n = stream.size() - pos;
        alice.Send(stream.substr(pos, n));
        pos += n;
        // Posted closes (failed sends) and socket events, then the answers.
        Loop().RunOnce(0);
        server->SendQueued();
        bob.Drain();
    }
    // Past every time limit: unfinished logins are closed.
    if (settings & 0x80) server->Advance(TServer::LoginLimitMs);
    Loop().RunOnce(0);
    server->Reap();
    server.reset();
    return 0;
}
