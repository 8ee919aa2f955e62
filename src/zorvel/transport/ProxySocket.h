// SPDX-License-Identifier: MIT
/// @file
/// The socket class every connection of the system uses: a TClSock with an
/// optional SOCKS4/SOCKS5 negotiation between the raw socket and its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "zorvel/platform/Classes.h"
#include "zorvel/platform/EventLoop.h"
#include "zorvel/platform/Export.h"
#include "zorvel/platform/Rare.h"
#include "zorvel/protocol/Types.h"
#include "zorvel/transport/SocketEvents.h"
#include "zorvel/transport/ClientSocket.h"

namespace zorvel {

class TTlsSession;

/// The events of TProxySock, which it inherits: one-byte TEventSlot
/// members whose handlers share one table.
struct TProxySockEvents {
    /// The handlers assigned to the events below; reach them through the
    /// events.
    detail::TEventTable EventTable;

    TEventSlot<TNotifyEvent, 0> OnConnectError; ///< the connection or the negotiation failed
    TEventSlot<TNotifyEvent, 1> OnDisconnect;   ///< an open connection was closed
    /// Every block sent except the proxy requests (Sender: the inner TClSock,
    /// Incoming False).
    TEventSlot<TOnAdvPktParse, 2> OnPktDump;
    /// A failure: ERR_SOCKET from the socket or TLS, ERR_PROXY from the
    /// proxy's answer; OnConnectError or OnDisconnect follows.
    TEventSlot<TOnError, 3> OnError;
    TEventSlot<TOnSockRead, 4> OnReceive;    ///< raw bytes after negotiation (default DataReceived)
    TEventSlot<TNotifyEvent, 5> OnConnected; ///< the connection to the destination is usable
};
/// @cond
// Each slot finds its table from where it sits.
ZORVEL_EVENT_SLOT_AT(TProxySockEvents, OnConnectError);
ZORVEL_EVENT_SLOT_AT(TProxySockEvents, OnDisconnect);
ZORVEL_EVENT_SLOT_AT(TProxySockEvents, OnPktDump);
ZORVEL_EVENT_SLOT_AT(TProxySockEvents, OnError);
ZORVEL_EVENT_SLOT_AT(TProxySockEvents, OnReceive);
ZORVEL_EVENT_SLOT_AT(TProxySockEvents, OnConnected);
static_assert(std::is_standard_layout_v<TProxySockEvents>);
/// @endcond

/// A connection to Host:Port, directly or through a SOCKS proxy, in TLS or not.
///
/// While ProxyType is P_SOCKS4 or P_SOCKS5 every received byte belongs to the
/// proxy exchange; a successful exchange sets it to P_NONE, after which
/// received bytes are data. The owner sets ProxyType, the proxy settings, Host
/// and Port before every Connect.
///
/// With UseTLS, a TLS handshake follows once the destination is reached (after
/// the proxy's answer, through a proxy); OnConnected comes when it succeeded
/// and the certificate was checked against Host as it was when Connect was
/// called. From then on Send takes plain bytes and DataReceived gets plain
/// bytes: what lies above sees the same stream as without TLS, and OnPktDump
/// shows the plain blocks. A failed handshake, or a close during it, raises
/// OnError (ERR_SOCKET, OpenSSL's reason) and OnConnectError; nothing of the
/// owner's is ever sent before the certificate passed.
///
/// Any event may destroy this object from inside its handler (OnConnected,
/// OnDisconnect, DataReceived...): nothing of it is touched afterwards.
class ZORVEL_API TProxySock : public TObject, public TProxySockEvents {
public:
    /// A closed socket on loop.
    explicit TProxySock(TEventLoop& loop = TEventLoop::Main());
    /// Closes the connection without any event.
    ~TProxySock() override;
    TProxySock(const TProxySock&) = delete;
    TProxySock& operator=(const TProxySock&) = delete;

    /// Data that arrived after the negotiation. The default raises OnReceive
    /// with the inner socket's handle. May destroy this object.
    virtual void DataReceived(const uint8_t* Buffer, int Len);
    /// Starts a connection to Host:Port, through the configured proxy. The outcome is
    /// OnConnected, or OnError then OnConnectError; settings too long for the
    /// proxy's requests are refused that way before anything is sent.
    virtual void Connect();
    /// A timer set on NotifyTarget() fired: the inner socket's sink passes
    /// timers on here, so that an owner's timers need no sink of their own.
    /// The default does nothing.
    virtual void TimerFired(TTimerId Id);

    /// Closes the handle; raises OnDisconnect if one was open.
    void Disconnect();
    /// Queues a block for sending (see TClSock::Send).
    void Send(const void* Buffer, uint32_t Len);
    /// Whether the inner socket has a handle open (see TClSock::Connected).
    bool Connected() const { return FSock.Connected(); }

    /// Adopts an already connected handle (an accepted connection). The
    /// caller registers it for FD_READ | FD_WRITE | FD_CLOSE under
    /// SocketNotify at NotifyTarget().
    void AttachSocket(int Handle);
    /// The sink that notifications for the inner socket must be sent to.
    TNotifySink& NotifyTarget() { return FSock.Window(); }
    /// The loop the socket runs on.
    TEventLoop& Loop() const { return FSock.Loop(); }
    /// The owned raw socket, part of this object: its handle, its queue, and
    /// a seam through which tests and fuzzers hand it reads.
    ///@{
    TClSock& Sock() { return FSock; }
    const TClSock& Sock() const { return FSock; }
    ///@}

    // The numbers and flags of the settings come first in memory, next to
    // the state that every send and read touches; the texts, which only a
    // connect reads, come last (below).
    uint16_t ProxyPort = 0;        ///< the proxy's port
    uint16_t Port = 0;             ///< the destination's port
    TProxyType ProxyType = P_NONE; ///< the proxy kind; P_NONE connects directly
    bool ProxyAuth = false;    ///< send ProxyUserID (SOCKS4), or user name and password (SOCKS5)
    bool ProxyResolve = false; ///< let the proxy look the destination name up
    bool UseTLS = false;       ///< TLS to the destination (see the class)
    /// Whether the TLS session is up (always false without UseTLS).
    bool TLSOpen() const;
    /// Whether a block sent now is reported to OnPktDump: on a plain
    /// connection once the destination is reached (not the proxy's
    /// requests), through TLS once the session is up (the plain block).
    bool DumpsSends() const { return FTls ? TLSOpen() : FDumpSends; }


    /// Longest settings the request layouts carry; longer ones are refused
    /// before anything is sent, since a cut value would be misread.
    ///@{
    static constexpr size_t MaxSocks4UserID = 247;
    static constexpr size_t MaxSocks5HostName = 249;
    static constexpr size_t MaxSocks5Credential = 255;
    ///@}

    /// False once this object is destroyed: for subclasses that raise
    /// events, and for an owner that holds this object by value, which then
    /// needs no flag of its own.
    const TLiveFlag& AliveToken() const { return FSock.FAlive; }

protected:
    /// The raw socket's handlers capture nothing (they find this object
    /// through the socket, their Sender), so wiring it costs no allocation;
    /// a subclass's owner finds it the same way.
    static TProxySock& Of(TObject* Sock) { return *static_cast<TClSock*>(Sock)->Owner(); }

private:
    /// The steps of the SOCKS5 exchange. Refused ignores whatever the proxy
    /// still sends until the next Connect; it also ends a SOCKS4 exchange
    /// whose settings were refused before the request went out.
    enum class TSocks5Stage : uint16_t {
        MethodReply = 0,
        AuthReply = 1,
        ConnectReply = 2,
        Refused = 3,
    };

    void HandleResolved(const std::string& Address);
    void HandleConnected();
    void HandleRead(const uint8_t* Buffer, uint32_t Len);
    void HandleSocks4Read(const uint8_t* Buffer, uint32_t Len);
    void HandleSocks5Read(const uint8_t* Buffer, uint32_t Len);
    /// Length of the SOCKS5 connect reply collected so far, as far as its
    /// address type tells it.
    uint16_t Socks5ReplyLength() const;
    /// Sends a negotiation request; false when the rest of the block must be
    /// dropped (this object is gone, or the send lost the connection).
    bool SendRequest(const uint8_t* Buffer, uint32_t Len);
    bool SendSocks5Auth();
    bool SendSocks5Connect();
    /// OnError(ERR_PROXY, Msg), then OnConnectError.
    void Refuse(const char* Msg);
    /// The negotiation succeeded: dumps resume, OnConnected, then the bytes
    /// of the block after the reply go to DataReceived.
    void Established(const uint8_t* Rest, uint32_t RestLen);
    /// Whether the settings fit the request layouts: the refusal text, or
    /// null. CheckSettings covers every request of the configured exchange.
    const char* CheckSettings() const;
    const char* CheckName() const;
    const char* CheckCredentials() const;
    /// Refuses (OnError, OnConnectError) when given a text; false then.
    bool Fits(const char* refusal);
    /// The handlers every proxy socket gives its raw socket. They capture
    /// nothing, so they are made once, in one frozen table that each socket
    /// shares.
    static const detail::TEventTable& SocketWiring();
    static void Wire(TClSockEvents& Sock);
    /// The destination is reached: OnConnected, or first the TLS handshake.
    void DestinationReached(const uint8_t* Rest, uint32_t RestLen);
    /// Bytes of the TLS session from the network; plain ones go on to
    /// DataReceived. May destroy this object.
    void TlsReceived(const uint8_t* Buffer, uint32_t Len);
    /// Sends what the session has for the network; false when this object
    /// or the connection did not survive.
    bool TlsFlush();
    /// The handshake or the session failed: OnError, close, OnConnectError
    /// (during the handshake) or OnDisconnect (after it).
    /// (Why by value: it is often the session's own text, and the session goes.)
    void TlsFailed(std::string Why, bool WasOpen);

    /// The reply area exists only while a negotiation runs: a connection
    /// that has been set up (or needs no proxy) carries none. It holds the
    /// longest reply, a SOCKS5 reply naming a host (7 + 255 bytes).
    static constexpr size_t ReplyAreaSize = 7 + 255;
    uint8_t* ReplyArea();
    void ReleaseReplyArea() { FReply.reset(); }


    /// The one flag of this object and its raw socket: the socket's, which
    /// lives as long as this object does.
    const TLiveFlag& FlagOfBoth() const { return FSock.FAlive; }
    // Read by every send and every read, as the socket's first fields are:
    // kept next to them.
    std::unique_ptr<TTlsSession> FTls;
    uint16_t FReplyCount = 0;
    TSocks5Stage FStage = TSocks5Stage::MethodReply;
    // Send reports plain blocks to OnPktDump: not the proxy's requests, nor
    // a TLS session's records.
    bool FDumpSends = true;
    TClSock FSock;
    TRareString FTlsHost; ///< with UseTLS: the name dialled, as Connect found it in Host
    std::unique_ptr<uint8_t[]> FReply;

public:
    /// The texts of the settings (the numbers and flags are above).
    ///@{
    TRareString ProxyHost;       ///< the proxy's host name or dotted address
    TRareString ProxyPass;       ///< SOCKS5 password; never reported anywhere
    TRareString ProxyUserID;     ///< SOCKS4 user id, SOCKS5 user name
    TRareString TLSCAFile;       ///< PEM certificates to check with; empty: the system's
    TRareString TLSPinnedSHA256; ///< see TTlsClientSettings
    std::string Host;            ///< destination; replaced by its address when resolved locally
    ///@}
};

/// The class instantiated for accepted and outgoing peer connections; the FLAP
/// connection derives from it. A TProxySock in all but name.
class ZORVEL_API TMySock : public TProxySock {
public:
    using TProxySock::TProxySock;
};

/// Copies the seven proxy settings between objects that carry them under the
/// same names (the client, the control, a socket).
template <class TFrom, class TTo> void CopyProxySettings(const TFrom& From, TTo& To) {
    To.ProxyType = From.ProxyType;
    To.ProxyHost = From.ProxyHost;
    To.ProxyPort = From.ProxyPort;
    To.ProxyUserID = From.ProxyUserID;
    To.ProxyAuth = From.ProxyAuth;
    To.ProxyPass = From.ProxyPass;
    To.ProxyResolve = From.ProxyResolve;
}

} // namespace zorvel
