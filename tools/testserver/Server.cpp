// SPDX-License-Identifier: MIT
#include "Server.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

#include "LoginRole.h"
#include "MainRole.h"
#include "Wire.h"
#include "zorvel/platform/Random.h"
#include "zorvel/transport/NetUtils.h"

namespace zorvel::testserver {

namespace {

constexpr size_t CookieSize = 256;

// The packet as it may be logged: what carries a password, plain or hidden,
// is left out, and what was left out is named.
std::string_view Loggable(const std::string& role, uint8_t channel, std::string_view data,
                          std::string& scratch, const char*& redacted) {
    redacted = nullptr;
    // The first 4 bytes come before the TLVs and are copied as they are; the rest is rebuilt TLV
    // by TLV, leaving out type 2.
    if (channel == 1 && role == "login" && data.size() > 4) {
        // The login request: drop TLV 2, the hidden password.
        TReader r(data.substr(4));
        scratch.assign(data.substr(0, 4));
        for (const auto& t : ReadTLVs(r)) {
            if (t.Type == 2)
                redacted = "password";
            else
                PutTLV(scratch, t.Type, t.Value);
        }
        scratch += r.Rest();
        // The view points into the caller's scratch, so that string must outlive it.
        return scratch;
    }
    if (channel != 2 || data.size() < 10) return data;
    TReader r(data);
    TSnacHeader head;
    ReadSnacHeader(r, head);
    bool secret = head.Family == 0x17 && (head.SubType == 0x04 || head.SubType == 0x02);
    if (head.Family == 0x15 && head.SubType == 0x02) {
        // Information-service requests that change the password or unregister carry it.
        TReader tr(r.Rest());
        auto tlvs = ReadTLVs(tr);
        if (const std::string* block = FindTLV(tlvs, 1)) {
            TReader b(*block);
            // The numbers in this block are little-endian, unlike those of the SNAC header: after
            // the 6 skipped bytes, D0 07 reads as command 0x07D0.
            b.Skip(6);
            uint32_t command = b.LE(2);
            b.Skip(2);
            uint32_t subtype = b.LE(2);
            secret = command == 0x07D0 && (subtype == 0x042E || subtype == 0x04C4);
        }
    }
    if (!secret) return data;
    redacted = "password";
    scratch.assign(data.substr(0, 10)); // the SNAC header alone
    return scratch;
}

} // namespace

TServer::TServer(TEventLoop& loop, TServerOptions options, TAccounts accounts, std::FILE* log)
    : FLoop(loop), FSink(loop, [this](const TNotifyMsg& m) {
          if (m.Code == TimerNotify) CheckLimits();
      }),
      FOptions(std::move(options)), FAccounts(std::move(accounts)), FLog(log),
      FLoginListener(loop), FMainListener(loop), FLogin(std::make_unique<TLoginRole>(*this)),
      FMain(std::make_unique<TMainRole>(*this)) {
    Wire(FLoginListener, false);
    Wire(FMainListener, true);
}

void TServer::Wire(TListener& l, bool main) {
    // The handlers hold a reference to the listener, so it must not move once wired. The extra
    // listeners sit behind unique_ptr, which lets FMoreListeners grow without moving them.
    l.OnAccept = [this, &l, main](int fd, uint32_t ip, const std::string& peer) {
        // LocalIP is filled in after Adopt returns, so a role's Attach runs before it is set.
        // MainAddress reads it later to name the address the client came in on.
        if (TConnection* c = Adopt(fd, ip, peer, main)) c->LocalIP = l.Address();
    };
    // A paused listener is resumed from Closed, when a connection gives its descriptor back, and
    // from the once-a-second CheckLimits.
    l.OnPaused = [this, &l](int err) {
        FLog.Event("accept-paused", {{"port", l.Port()}, {"error", std::strerror(err)}});
    };
}

std::vector<TListener*> TServer::Listeners() {
    std::vector<TListener*> all = {&FLoginListener, &FMainListener};
    for (auto& l : FMoreListeners) all.push_back(l.get());
    return all;
}

TServer::~TServer() {
    // Connections first: their close handlers reach into the roles.
    for (auto& [id, c] : FConnections) c->OnClosed = nullptr;
    FConnections.clear();
}

bool TServer::Start(std::string& error) {
    // The session made here is thrown away: it only proves that the certificate and key load, so
    // that a bad pair stops the start instead of failing each accepted connection in Adopt.
    if (!FOptions.TLSCert.empty() && !TTlsSession::Server(FOptions.TLSCert, FOptions.TLSKey, error))
        return false;
    const std::vector<uint32_t> addresses =
        FOptions.Listen.empty() ? std::vector<uint32_t>{0x7F000001} : FOptions.Listen;
    if (!FLoginListener.Listen(FOptions.LoginPort, error, addresses[0])) return false;
    if (!FMainListener.Listen(FOptions.MainPort, error, addresses[0])) return false;
    // The other addresses take the ports the first one got, so that one
    // port pair serves them all.
    std::vector<std::string> listening = {AddressToDotted(htonl(addresses[0]))};
    for (size_t i = 1; i < addresses.size(); ++i) {
        for (bool main : {false, true}) {
            auto l = std::make_unique<TListener>(FLoop);
            Wire(*l, main);
            // Ports are read back from the first pair, which must therefore be listening already.
            // If that pair got 5190 and 40000, the second address listens on 5190 and 40000 too,
            // and a port taken there makes Start fail.
            const uint16_t port = main ? FMainListener.Port() : FLoginListener.Port();
            if (!l->Listen(port, error, addresses[i])) return false;
            FMoreListeners.push_back(std::move(l));
        }
        listening.push_back(AddressToDotted(htonl(addresses[i])));
    }
    FLog.Event("listening", {{"login", FLoginListener.Port()},
                             {"main", FMainListener.Port()},
                             {"accounts", FAccounts.Count()},
                             {"addresses", listening},
                             {"tls", !FOptions.TLSCert.empty()}});
    // The timer reaches CheckLimits through FSink. It is set last, so a Start that failed earlier
    // leaves none running.
    FLoop.SetTimer(FSink, 1000);
    return true;
}

std::string TServer::MainAddress(const TConnection& c) const {
    if (!FOptions.Redirect.empty()) return FOptions.Redirect;
    return AddressToDotted(htonl(c.LocalIP)) + ":" + std::to_string(FMainListener.Port());
}

std::string TServer::MainAddress() const {
    if (!FOptions.Redirect.empty()) return FOptions.Redirect;
    return "127.0.0.1:" + std::to_string(FMainListener.Port());
}

TConnection* TServer::Adopt(int fd, uint32_t ip, const std::string& peer, bool main) {
    uint32_t id = FNextId++;
    auto c =
        std::make_unique<TConnection>(FLoop, fd, id, peer, static_cast<uint16_t>(Random(0x8000)));
    // The reference stays good when c is moved into FConnections below, because only the pointer
    // moves. On the early returns c still owns the connection and destroys it.
    TConnection& conn = *c;
    conn.PeerIP = ip;
    if (!FOptions.TLSCert.empty()) {
        std::string error;
        auto session = TTlsSession::Server(FOptions.TLSCert, FOptions.TLSKey, error);
        if (!session) {
            FLog.Event("tls-error", {{"conn", id}, {"error", error}});
            return nullptr;
        }
        conn.UseTLS(std::move(session));
    }
    if (!conn.Start()) return nullptr; // the connection's destructor closes fd
    // The id is noted rather than a pointer, so SendQueued can look it up and skip a connection
    // that no longer exists.
    conn.OnQueued = [this](TConnection& cn) { FQueued.push_back(cn.Id()); };
    if (FOptions.LogPackets) {
        conn.OnReceived = [this](TConnection& cn, uint8_t ch, uint16_t seq, std::string_view d) {
            LogPacket(cn, ch, seq, d, false);
        };
    }
    if (FOptions.LogSent) {
        conn.OnSent = [this](TConnection& cn, uint8_t ch, uint16_t seq, std::string_view d) {
            LogPacket(cn, ch, seq, d, true);
        };
    }
    FConnections[id] = std::move(c);
    // The limit is the same for both roles, so appending keeps the deque sorted by due time, which
    // CheckLimits relies on when it stops at the first entry not yet due.
    FLoginDeadlines.emplace_back(FLoop.Clock().NowMs() + LoginLimitMs, id);
    FLog.Event("connect", {{"conn", id}, {"role", main ? "main" : "login"}, {"peer", peer}});
    if (main)
        FMain->Attach(conn);
    else
        FLogin->Attach(conn);
    // Every way a connection ends is logged once, after the role has cleaned up.
    auto roleClosed = std::move(conn.OnClosed);
    conn.OnClosed = [this, roleClosed](TConnection& cn, const std::string& reason) {
        if (roleClosed) roleClosed(cn, reason);
        Closed(cn, reason);
    };
    return &conn;
}

void TServer::Closed(TConnection& c, const std::string& reason) {
    FLog.Event("close", {{"conn", c.Id()}, {"reason", reason}});
    // The connection is still running its close handler here, so it is not destroyed but left to
    // Reap.
    FClosed.push_back(c.Id());
    // A descriptor is free again: a listener that ran out may go on.
    for (TListener* l : Listeners()) l->Resume();
}

void TServer::LogPacket(TConnection& c, uint8_t channel, uint16_t seq, std::string_view data,
                        bool sent) {
    std::string scratch;
    const char* redacted = nullptr;
    std::string_view shown = Loggable(c.Role, channel, data, scratch, redacted);
    TJson line = TJson::object();
    if (sent) line["event"] = "sent";
    line["conn"] = c.Id();
    line["role"] = c.Role;
    line["uin"] = c.UIN ? TJson(c.UIN) : TJson(nullptr);
    line["channel"] = channel;
    line["seq"] = seq;
    // The length is that of the whole packet, so when something was redacted the hex below shows
    // fewer bytes than this says.
    line["len"] = data.size();
    if (channel == 2 && data.size() >= 10) {
        TReader r(data);
        line["family"] = r.BE(2);
        line["subtype"] = r.BE(2);
        line["flags"] = r.BE(2);
        line["reqid"] = r.BE(4);
    }
    if (redacted) line["redacted"] = redacted;
    line["hex"] = ToHex(shown);
    FLog.Line(line);
}

void TServer::SendQueued() {
    // Sent here rather than from a post: a post would make the loop look at
    // its sockets once more, without waiting, before it could wait again.
    for (uint32_t id : FQueued) {
        auto it = FConnections.find(id);
        if (it != FConnections.end()) it->second->SendQueued();
    }
    FQueued.clear();
}

void TServer::Reap() {
    // Sending comes first, so a connection that closed in this round is still there for its queued
    // output, and one that closes during the sending is freed by the same call.
    SendQueued();
    for (uint32_t id : FClosed) FConnections.erase(id);
    FClosed.clear();
}

bool TServer::Advance(uint64_t ms) {
    if (!FManualClock) return false;
    FManualClock->Advance(ms);
    // The check runs at once, so what falls due by the new time is handled without waiting for the
    // timer.
    CheckLimits();
    return true;
}

void TServer::CheckLimits() {
    uint64_t now = FLoop.Clock().NowMs();
    // A connection accepted at 5,000 ms falls due at 35,000 ms, that moment included. Entries stay
    // here after a login finishes or a connection goes, and are dropped when their time comes.
    while (!FLoginDeadlines.empty() && FLoginDeadlines.front().first <= now) {
        // Look the id up before pop_front, which destroys the entry it is read from.
        auto it = FConnections.find(FLoginDeadlines.front().second);
        FLoginDeadlines.pop_front();
        // Closing only marks it: Reap frees it after this round.
        if (it != FConnections.end() && !it->second->LoginDone)
            it->second->Close("login not finished in time");
    }
    ForgetExpiredCookies();
    for (TListener* l : Listeners()) l->Resume();
}

void TServer::ForgetExpiredCookies() {
    uint64_t now = FLoop.Clock().NowMs();
    while (!FCookieOrder.empty() && FCookieOrder.front().first <= now) {
        // Gone already when it was redeemed.
        FCookies.erase(FCookieOrder.front().second);
        FCookieOrder.pop_front();
    }
}

std::string TServer::IssueCookie(uint32_t uin) {
    ForgetExpiredCookies();
    std::string cookie(CookieSize, '\0');
    RandomBytes(cookie.data(), cookie.size());
    uint64_t expires = FLoop.Clock().NowMs() + CookieLifetimeMs;
    // The map and the queue get the same expiry. ForgetExpiredCookies goes by the queue alone, so
    // a cookie missing from it would not expire.
    FCookies[cookie] = {uin, expires};
    FCookieOrder.emplace_back(expires, cookie);
    return cookie;
}

uint32_t TServer::RedeemCookie(const std::string& cookie) {
    // Expired cookies are removed before the lookup, which is why the entry's Expires is not
    // compared below: one issued at 10,000 ms is no longer found at 40,000 ms.
    ForgetExpiredCookies();
    auto it = FCookies.find(cookie);
    if (it == FCookies.end()) return 0;
    uint32_t uin = it->second.UIN;
    // Erasing makes the cookie work once. The UIN is copied out first because erasing ends the
    // iterator, and the entry left in FCookieOrder later erases nothing.
    FCookies.erase(it);
    return uin;
}

} // namespace zorvel::testserver
