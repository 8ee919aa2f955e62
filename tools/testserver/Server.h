// SPDX-License-Identifier: MIT
// The test server as a whole: its two listeners on each loopback address, the
// connections, and what the login and main-server roles share (accounts,
// cookies, offline messages, the log).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
    // Loopback addresses (host order) to listen on, each with both ports;
    // empty: 127.0.0.1. With several, clients of one machine reach the
    // server by more than one destination, each with its own source ports.
    std::vector<uint32_t> Listen;
    // The main-server address given in redirections; empty: 127.0.0.1 and the main port.
    std::string Redirect;
    TBadPasswordReply BadPassword = TBadPasswordReply::Tlv8Code5;
    TSsiPrefix SsiPrefix = TSsiPrefix::Alternate;
    // Echo every keep-alive with one of the server's own (real servers stay silent).
    bool AnswerKeepAlive = false;
    // Log every packet received, and also those sent (off: only the events).
    bool LogPackets = false;
    bool LogSent = false;
    // New UINs given out on one connection and in the whole run; requests
    // beyond either get the registration refusal. Without a bound, one
    // connection that nobody logged in on fills the account table.
    uint32_t MaxRegistrationsPerConnection = 100;
    uint32_t MaxRegistrations = 10000;
    // Both listeners speak TLS with this certificate (chain) and key, PEM.
    std::string TLSCert;
    std::string TLSKey;
};

class TServer {
public:
    // The log goes to log (nullptr: nowhere).
    TServer(TEventLoop& loop, TServerOptions options, TAccounts accounts,
            std::FILE* log = stdout);
    ~TServer();

    // Opens both listeners, announces their ports on the log and starts the
    // once-a-second check of the time limits.
    bool Start(std::string& error);
    // Sends what the handlers of the last round of the loop queued, each
    // connection's output in one send, before the loop waits again.
    void SendQueued();
    // Sends what is queued, then frees the connections that closed during
    // the last round: call it after every RunOnce.
    void Reap();
    // Takes over a connected socket as if the listener of that role had
    // accepted it; the fuzz target hands it one end of a socket pair.
    TConnection* Adopt(int fd, uint32_t ip, const std::string& peer, bool main);

    TEventLoop& Loop() { return FLoop; }
    TLog& Log() { return FLog; }
    TAccounts& Accounts() { return FAccounts; }
    TOfflineStore& Offline() { return FOffline; }
    const TServerOptions& Options() const { return FOptions; }
    TMainRole& Main() { return *FMain; }
    std::string MainAddress() const;
    // The ports the listeners got (after Start).
    uint16_t LoginPort() const { return FLoginListener.Port(); }
    uint16_t MainPort() const { return FMainListener.Port(); }
    // The main-server address for a client of login connection c: the
    // address it reached the login server by, unless --redirect names one.
    std::string MainAddress(const TConnection& c) const;

    // A fresh random 256-byte cookie that lets uin in on the main server
    // once, within CookieLifetimeMs.
    std::string IssueCookie(uint32_t uin);
    // The UIN a cookie was issued for (0: unknown, used or expired); it is used up.
    uint32_t RedeemCookie(const std::string& cookie);

    static constexpr uint64_t CookieLifetimeMs = 30000;
    // A connection that has not finished its login by then is closed: a
    // login-server connection always, a main-server one unless its client
    // said it is ready.
    static constexpr uint64_t LoginLimitMs = 30000;

    // The loop's clock when it is a manual one (--manual-clock), which
    // Advance moves on; the time limits are checked at once.
    void SetManualClock(TManualClock* clock) { FManualClock = clock; }
    bool Advance(uint64_t ms);

private:
    void Closed(TConnection& c, const std::string& reason);
    void LogPacket(TConnection& c, uint8_t channel, uint16_t seq, std::string_view data, bool sent);
    void ForgetExpiredCookies();
    // Closes the connections past their login limit, forgets expired
    // cookies, and lets a paused listener try again.
    void CheckLimits();

    TEventLoop& FLoop;
    TNotifySink FSink; // the limits' timer
    TManualClock* FManualClock = nullptr;
    TServerOptions FOptions;
    TAccounts FAccounts;
    TOfflineStore FOffline;
    TLog FLog;
    TListener FLoginListener;
    TListener FMainListener;
    // The pairs of listeners on the addresses after the first.
    std::vector<std::unique_ptr<TListener>> FMoreListeners;
    // Makes l accept for the login (main false) or main-server role.
    void Wire(TListener& l, bool main);
    std::vector<TListener*> Listeners();
    std::unique_ptr<TLoginRole> FLogin;
    std::unique_ptr<TMainRole> FMain;
    std::unordered_map<uint32_t, std::unique_ptr<TConnection>> FConnections;
    std::vector<uint32_t> FClosed; // ids of the connections that Reap frees
    std::vector<uint32_t> FQueued; // ids of the connections with output for SendQueued
    // Login limits in the order of acceptance, which is the order they fall due.
    std::deque<std::pair<uint64_t, uint32_t>> FLoginDeadlines;
    uint32_t FNextId = 1;

    struct TCookie {
        uint32_t UIN;
        uint64_t Expires;
    };
    std::unordered_map<std::string, TCookie> FCookies;
    // The cookies in the order they were issued, which is the order they expire in.
    std::deque<std::pair<uint64_t, std::string>> FCookieOrder;
};

} // namespace zorvel::testserver
