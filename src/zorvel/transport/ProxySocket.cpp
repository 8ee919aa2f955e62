// SPDX-License-Identifier: MIT
#include "zorvel/transport/ProxySocket.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

#include "zorvel/platform/Raise.h"
#include "zorvel/transport/TlsSession.h"

namespace zorvel {

using detail::Raise;

namespace {

constexpr uint8_t Socks4Version = 4;
constexpr uint8_t Socks4Granted = 90;
constexpr uint16_t Socks4ReplyLen = 8;
constexpr uint8_t Socks5Version = 5;
constexpr uint8_t SocksConnect = 1;
constexpr uint8_t MethodNone = 0;
constexpr uint8_t MethodUserPass = 2;
constexpr uint8_t MethodRefused = 0xFF;
constexpr uint8_t AuthVersion = 1;
constexpr uint8_t AddrIPv4 = 1;
constexpr uint8_t AddrName = 3;
constexpr uint8_t AddrIPv6 = 4;

void PutPort(uint8_t* p, uint16_t port) {
    p[0] = static_cast<uint8_t>(port >> 8);
    p[1] = static_cast<uint8_t>(port);
}

// The address field as inet_addr gives it: all ones for a name.
void PutAddress(uint8_t* p, const std::string& host) {
    uint32_t address = DottedToAddress(host); // network order already
    std::memcpy(p, &address, 4);
}

} // namespace

TProxySock::TProxySock(TEventLoop& loop) : FSock(loop, *this) {
    FSock.EventTable.Share(SocketWiring());
}

TProxySock::~TProxySock() {
    *FlagOfBoth() = false;
    // The socket closes its handle without an event; none of ours may run.
    FSock.EventTable.Clear();
}

void TProxySock::Wire(TClSockEvents& Sock) {
    Sock.OnRead = [](TObject* S, int, const void* Buffer, uint32_t Len) {
        Of(S).HandleRead(static_cast<const uint8_t*>(Buffer), Len);
    };
    Sock.OnConnected = [](TObject* S) { Of(S).HandleConnected(); };
    Sock.OnResolved = [](TObject* S, const std::string& Address) { Of(S).HandleResolved(Address); };
    Sock.OnResolveError = [](TObject* S) {
        TProxySock& self = Of(S);
        Raise(self.FlagOfBoth(), self.OnConnectError, &self);
    };
    Sock.OnConnectError = [](TObject* S) {
        TProxySock& self = Of(S);
        Raise(self.FlagOfBoth(), self.OnConnectError, &self);
    };
    Sock.OnDisconnect = [](TObject* S) {
        TProxySock& self = Of(S);
        self.ReleaseReplyArea(); // a negotiation cut short by the close is over
        if (self.FTls && self.FTls->State() == TTlsSession::TState::Handshake) {
            // The server went before it proved who it is: a failed attempt.
            self.FTls.reset();
            if (Raise(self.FlagOfBoth(), self.OnError, &self, ERR_SOCKET,
                      std::string("TLS handshake failed: the connection ended")))
                Raise(self.FlagOfBoth(), self.OnConnectError, &self);
            return;
        }
        self.FTls.reset();
        Raise(self.FlagOfBoth(), self.OnDisconnect, &self);
    };
    Sock.OnError = [](TObject* S, TErrorType ErrorType, const std::string& ErrorMsg) {
        TProxySock& self = Of(S);
        Raise(self.FlagOfBoth(), self.OnError, &self, ErrorType, ErrorMsg);
    };
}

const detail::TEventTable& TProxySock::SocketWiring() {
    // Kept for the program: a socket may share it while statics go.
    static const detail::TEventTable& wiring = [] () -> detail::TEventTable& {
        auto* events = new TClSockEvents;
        TProxySock::Wire(*events);
        events->EventTable.Freeze();
        return events->EventTable;
    }();
    return wiring;
}

uint8_t* TProxySock::ReplyArea() {
    if (!FReply) FReply = std::make_unique<uint8_t[]>(ReplyAreaSize);
    return FReply.get();
}

void TProxySock::TimerFired(TTimerId) {}

bool TProxySock::TLSOpen() const {
    return FTls && FTls->State() == TTlsSession::TState::Open;
}

void TProxySock::DataReceived(const uint8_t* Buffer, int Len) {
    Raise(FlagOfBoth(), OnReceive, this, FSock.Socket(), static_cast<const void*>(Buffer),
          static_cast<uint32_t>(Len));
}

void TProxySock::Connect() {
    FTls.reset();
    FTlsHost = UseTLS ? std::string_view(Host) : std::string_view();
    if (ProxyType != P_SOCKS4 && ProxyType != P_SOCKS5) {
        FSock.Port = Port;
        // A failed proxy attempt left the dump detached; a direct connection
        // reports its blocks all the same.
        FDumpSends = true;
        FSock.OpenHost(Host);
        return;
    }
    TLiveFlag alive = FlagOfBoth();
    FSock.Disconnect();
    if (!*alive) return;
    FDumpSends = false; // the proxy requests are not packets of ours
    if (!Fits(CheckSettings())) return;
    if (!ProxyResolve) {
        FSock.ResolveHost(Host); // HandleResolved continues
        return;
    }
    FSock.Port = ProxyPort;
    FSock.OpenHost(ProxyHost);
}

bool TProxySock::Fits(const char* refusal) {
    if (refusal) Refuse(refusal);
    return refusal == nullptr;
}

const char* TProxySock::CheckSettings() const {
    if (ProxyType == P_SOCKS4) {
        return ProxyAuth && ProxyUserID.size() > MaxSocks4UserID
                   ? "SOCKS4 user id is longer than 247 bytes"
                   : nullptr;
    }
    if (const char* refusal = CheckName()) return refusal;
    return ProxyAuth ? CheckCredentials() : nullptr;
}

const char* TProxySock::CheckName() const {
    return ProxyResolve && Host.size() > MaxSocks5HostName
               ? "Destination name for the SOCKS5 proxy is longer than 249 bytes"
               : nullptr;
}

const char* TProxySock::CheckCredentials() const {
    if (ProxyUserID.size() > MaxSocks5Credential)
        return "SOCKS5 user name is longer than 255 bytes";
    if (ProxyPass.size() > MaxSocks5Credential) return "SOCKS5 password is longer than 255 bytes";
    return nullptr;
}

void TProxySock::HandleResolved(const std::string& Address) {
    if (ProxyType == P_NONE) return;
    Host = Address;
    FSock.Port = ProxyPort;
    FSock.OpenHost(ProxyHost);
}

void TProxySock::HandleConnected() {
    // A reply cut short by a lost connection must not count towards this one.
    FReplyCount = 0;
    FStage = TSocks5Stage::MethodReply;
    if (ProxyType == P_SOCKS4 || ProxyType == P_SOCKS5) {
        FDumpSends = false; // already so after Connect; the requests are never dumped
        // Checked again here: the settings may have changed since Connect,
        // and every request below is built from them.
        if (!Fits(CheckSettings())) return;
    }
    switch (ProxyType) {
    case P_SOCKS4: {
        uint8_t request[256];
        request[0] = Socks4Version;
        request[1] = SocksConnect;
        PutPort(request + 2, Port);
        PutAddress(request + 4, Host);
        uint32_t len = 8;
        if (ProxyAuth) {
            std::memcpy(request + len, ProxyUserID.data(), ProxyUserID.size());
            len += static_cast<uint32_t>(ProxyUserID.size());
        }
        request[len++] = 0;
        SendRequest(request, len);
        break;
    }
    case P_SOCKS5: {
        const uint8_t greeting[3] = {Socks5Version, 1, ProxyAuth ? MethodUserPass : MethodNone};
        SendRequest(greeting, sizeof greeting);
        break;
    }
    default: DestinationReached(nullptr, 0); break;
    }
}

bool TProxySock::SendRequest(const uint8_t* Buffer, uint32_t Len) {
    TLiveFlag alive = FlagOfBoth();
    bool wasConnected = FSock.Connected();
    FSock.Send(Buffer, Len);
    return *alive && (FSock.Connected() || !wasConnected);
}

bool TProxySock::SendSocks5Auth() {
    // Also when we did not offer it: a proxy may choose it all the same.
    if (!Fits(CheckCredentials())) return false;
    uint8_t request[3 + 2 * MaxSocks5Credential];
    size_t u = ProxyUserID.size();
    size_t w = ProxyPass.size();
    request[0] = AuthVersion;
    request[1] = static_cast<uint8_t>(u);
    std::memcpy(request + 2, ProxyUserID.data(), u);
    request[2 + u] = static_cast<uint8_t>(w);
    std::memcpy(request + 3 + u, ProxyPass.data(), w);
    bool ok = SendRequest(request, static_cast<uint32_t>(3 + u + w));
    // The password does not linger on the stack once it is queued.
    explicit_bzero(request, 3 + u + w);
    return ok;
}

bool TProxySock::SendSocks5Connect() {
    if (!Fits(CheckName())) return false;
    uint8_t request[256];
    request[0] = Socks5Version;
    request[1] = SocksConnect;
    request[2] = 0;
    uint32_t len;
    if (ProxyResolve) {
        request[3] = AddrName;
        request[4] = static_cast<uint8_t>(Host.size());
        std::memcpy(request + 5, Host.data(), Host.size());
        len = 5 + static_cast<uint32_t>(Host.size());
    } else {
        request[3] = AddrIPv4;
        PutAddress(request + 4, Host);
        len = 8;
    }
    PutPort(request + len, Port);
    return SendRequest(request, len + 2);
}

void TProxySock::HandleRead(const uint8_t* Buffer, uint32_t Len) {
    if (Len == 0) return;
    switch (ProxyType) {
    case P_SOCKS4: HandleSocks4Read(Buffer, Len); break;
    case P_SOCKS5: HandleSocks5Read(Buffer, Len); break;
    default:
        if (FTls)
            TlsReceived(Buffer, Len);
        else
            DataReceived(Buffer, static_cast<int>(Len));
        break;
    }
}

void TProxySock::HandleSocks4Read(const uint8_t* Buffer, uint32_t Len) {
    if (FStage == TSocks5Stage::Refused) return; // settings refused before the request
    for (uint32_t i = 0; i < Len; ++i) {
        uint8_t* reply = ReplyArea();
        reply[FReplyCount++] = Buffer[i];
        if (FReplyCount < Socks4ReplyLen) continue;
        ProxyType = P_NONE;
        FReplyCount = 0;
        if (reply[1] != Socks4Granted) {
            Refuse("SOCKS4 server cannot connect to remote server");
            return;
        }
        Established(Buffer + i + 1, Len - i - 1);
        return;
    }
}

uint16_t TProxySock::Socks5ReplyLength() const {
    // VER REP RSV ATYP, the address, then the port.
    if (FReplyCount < 4) return 10;
    switch (FReply[3]) {
    case AddrIPv6: return 22;
    case AddrName: return FReplyCount < 5 ? 5 : static_cast<uint16_t>(7 + FReply[4]);
    default: return 10; // IPv4, and what we do not know: judged as the shortest reply
    }
}

void TProxySock::HandleSocks5Read(const uint8_t* Buffer, uint32_t Len) {
    for (uint32_t i = 0; i < Len; ++i) {
        if (FStage == TSocks5Stage::Refused) return;
        // Taken afresh for each byte: a request sent below may lose the
        // connection, and a handler of that may already have started anew.
        uint8_t* reply = ReplyArea();
        reply[FReplyCount++] = Buffer[i];
        switch (FStage) {
        case TSocks5Stage::MethodReply:
            if (FReplyCount < 2) break;
            if (reply[1] == MethodRefused) {
                Refuse("Auth methods are not supported by SOCKS5 server");
                return;
            }
            FReplyCount = 0;
            if (reply[1] == MethodUserPass) {
                FStage = TSocks5Stage::AuthReply;
                if (!SendSocks5Auth()) return;
            } else {
                FStage = TSocks5Stage::ConnectReply;
                if (!SendSocks5Connect()) return;
            }
            break;
        case TSocks5Stage::AuthReply:
            if (FReplyCount < 2) break;
            if (reply[1] != 0) {
                Refuse("SOCKS5 server cannot authenticate us");
                return;
            }
            FReplyCount = 0;
            FStage = TSocks5Stage::ConnectReply;
            if (!SendSocks5Connect()) return;
            break;
        case TSocks5Stage::ConnectReply:
            if (FReplyCount < Socks5ReplyLength()) break;
            if (reply[0] != Socks5Version || reply[1] != 0) {
                Refuse("SOCKS5 server cannot connect to remote server");
                return;
            }
            FReplyCount = 0;
            ProxyType = P_NONE;
            Established(Buffer + i + 1, Len - i - 1);
            return;
        case TSocks5Stage::Refused: return;
        }
    }
}

void TProxySock::Established(const uint8_t* Rest, uint32_t RestLen) {
    ReleaseReplyArea();
    FDumpSends = true;
    DestinationReached(Rest, RestLen);
}

void TProxySock::DestinationReached(const uint8_t* Rest, uint32_t RestLen) {
    if (!UseTLS) {
        if (!Raise(FlagOfBoth(), OnConnected, this)) return;
        if (RestLen > 0) DataReceived(Rest, static_cast<int>(RestLen));
        return;
    }
    TTlsClientSettings settings;
    settings.HostName = FTlsHost;
    settings.CAFile = TLSCAFile;
    settings.PinnedSHA256 = TLSPinnedSHA256;
    std::string error;
    FTls = TTlsSession::Client(settings, error);
    if (!FTls) {
        FSock.CloseSocket();
        if (Raise(FlagOfBoth(), OnError, this, ERR_SOCKET, error)) Raise(FlagOfBoth(), OnConnectError, this);
        return;
    }
    // The session's own records are not packets of ours; Send dumps the
    // plain blocks itself.
    FDumpSends = false;
    if (!TlsFlush()) return;
    if (RestLen > 0) TlsReceived(Rest, RestLen);
}

bool TProxySock::TlsFlush() {
    std::string out;
    if (!FTls->TakeOutput(out)) return true;
    TLiveFlag alive = FlagOfBoth();
    const bool wasConnected = FSock.Connected();
    FSock.Send(out.data(), static_cast<uint32_t>(out.size()));
    explicit_bzero(out.data(), out.size());
    return *alive && (FSock.Connected() || !wasConnected) && FTls;
}

void TProxySock::TlsReceived(const uint8_t* Buffer, uint32_t Len) {
    const bool handshaking = FTls->State() == TTlsSession::TState::Handshake;
    FTls->Feed(Buffer, Len);
    // Answers of the handshake and alerts go out even when it failed.
    if (!TlsFlush()) return;
    if (FTls->State() == TTlsSession::TState::Failed) {
        TlsFailed(FTls->Error(), !handshaking);
        return;
    }
    TLiveFlag alive = FlagOfBoth();
    if (handshaking && FTls->State() == TTlsSession::TState::Open) {
        if (!Raise(FlagOfBoth(), OnConnected, this)) return;
        // OnConnected may have closed, reconnected or started anew.
        if (!FTls || FTls->State() != TTlsSession::TState::Open) return;
    }
    uint8_t plain[4096];
    for (;;) {
        const size_t n = FTls->ReadPlain(plain, sizeof plain);
        if (n == 0) break;
        TTlsSession* session = FTls.get();
        DataReceived(plain, static_cast<int>(n));
        // A handler that closed or started anew left a session of its own.
        if (!*alive || FTls.get() != session) return;
    }
    explicit_bzero(plain, sizeof plain);
    if (!TlsFlush()) return; // a session ticket's acknowledgement, a key update
    switch (FTls->State()) {
    case TTlsSession::TState::Failed: TlsFailed(FTls->Error(), true); break;
    case TTlsSession::TState::Closed: Disconnect(); break;
    default: break;
    }
}

void TProxySock::TlsFailed(std::string Why, bool WasOpen) {
    FTls.reset();
    FSock.CloseSocket();
    if (!Raise(FlagOfBoth(), OnError, this, ERR_SOCKET, Why)) return;
    if (WasOpen)
        Raise(FlagOfBoth(), OnDisconnect, this);
    else
        Raise(FlagOfBoth(), OnConnectError, this);
}

void TProxySock::Refuse(const char* Msg) {
    FStage = TSocks5Stage::Refused;
    ReleaseReplyArea();
    if (Raise(FlagOfBoth(), OnError, this, ERR_PROXY, std::string(Msg)))
        Raise(FlagOfBoth(), OnConnectError, this);
}

void TProxySock::Disconnect() {
    FTls.reset();
    FSock.Disconnect();
}

void TProxySock::Send(const void* Buffer, uint32_t Len) {
    if (!FTls) {
        // Reported here rather than through the socket's OnSend, which
        // would cost every send a raise even with no dump assigned.
        if (FDumpSends && !Raise(FlagOfBoth(), OnPktDump, &FSock, Buffer, Len, false)) return;
        FSock.Send(Buffer, Len);
        return;
    }
    // Nothing goes before the handshake is through and the server checked.
    if (!TLSOpen()) return;
    if (!Raise(FlagOfBoth(), OnPktDump, &FSock, Buffer, Len, false)) return;
    if (!FTls->WritePlain(Buffer, Len)) {
        TlsFailed(FTls->Error(), true);
        return;
    }
    TlsFlush();
}

void TProxySock::AttachSocket(int Handle) {
    FSock.Attach(Handle);
}

} // namespace zorvel
