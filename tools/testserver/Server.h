// The test server as a whole: its two listeners on 127.0.0.1, the
// connections, and what the login and main-server roles share (accounts,
// cookies, offline messages, the log).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "Accounts.h"
#include "Connection.h"
#include "Listener.h"
#include "Log.h"
#include "OfflineStore.h"
#include "zorvel/platform/EventLoop.h"

namespace zorvel::testserver {

class TLoginRole;
class TMainRole;

// How a wrong password (or an unknown UIN) is refused: the code that an
// independent server sends in TLV 8, the older TLV 4 form, or the rate-limit code.
enum class TBadPasswordReply { Tlv8Code5, Tlv4, Tlv8Code24 };
// Whether family-0x13 replies carry the optional prefix announced by flag 0x8000.
enum class TSsiPrefix { Alternate, Always, Never };

struct TServerOptions {
    uint16_t LoginPort = 5190;
    uint16_t MainPort = 0;
    // The main-server address given in redirections; empty: 127.0.0.1 and the main port.
    std::string Redirect;
    TBadPasswordReply BadPassword = TBadPasswordReply::Tlv8Code5;
    TSsiPrefix SsiPrefix = TSsiPrefix::Alternate;
    // Echo every keep-alive with one of the server's own (real servers stay silent).
    bool AnswerKeepAlive = false;
    // Log the packets sent, too, as "sent" events.
    bool LogSent = false;
};

class TServer {
public:
    TServer(TEventLoop& loop, TServerOptions options, TAccounts accounts);
    ~TServer();

    // Opens both listeners and announces their ports on the log.
    bool Start(std::string& error);
    // Frees the connections that closed during the last notification.
    void Reap();

    TEventLoop& Loop() { return FLoop; }
    TLog& Log() { return FLog; }
    TAccounts& Accounts() { return FAccounts; }
    TOfflineStore& Offline() { return FOffline; }
    const TServerOptions& Options() const { return FOptions; }
    TMainRole& Main() { return *FMain; }
    std::string MainAddress() const;

    // A fresh random 256-byte cookie that lets uin in on the main server once.
    std::string IssueCookie(uint32_t uin);
    // The UIN a cookie was issued for (0: unknown or used); it is used up.
    uint32_t RedeemCookie(const std::string& cookie);

private:
    void Accept(int fd, uint32_t ip, const std::string& peer, bool main);
    void LogPacket(TConnection& c, uint8_t channel, uint16_t seq, std::string_view data, bool sent);

    TEventLoop& FLoop;
    TServerOptions FOptions;
    TAccounts FAccounts;
    TOfflineStore FOffline;
    TLog FLog;
    TListener FLoginListener;
    TListener FMainListener;
    std::unique_ptr<TLoginRole> FLogin;
    std::unique_ptr<TMainRole> FMain;
    std::map<uint32_t, std::unique_ptr<TConnection>> FConnections;
    uint32_t FNextId = 1;
    std::deque<std::pair<std::string, uint32_t>> FCookies; // oldest first
};

} // namespace zorvel::testserver
