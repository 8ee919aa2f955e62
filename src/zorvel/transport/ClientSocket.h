// SPDX-License-Identifier: MIT
/// @file
/// The asynchronous TCP client socket under every connection of the system: it
/// looks up, connects, reads and writes without blocking and reports through events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <memory>
#include <string>
#include <type_traits>

#include "zorvel/platform/Classes.h"
#include "zorvel/platform/EventLoop.h"
#include "zorvel/platform/Raise.h"
#include "zorvel/platform/Export.h"
#include "zorvel/platform/Rare.h"
#include "zorvel/transport/SocketEvents.h"
#include "zorvel/transport/NetBuffer.h"
#include "zorvel/transport/NetUtils.h"

namespace zorvel {

/// Bytes were read from Socket (the handle the notification came for), in
/// one read: at most 65,536 of them (an area the thread's sockets share), or
/// at most 1,023 when another socket's read further out, whose handler runs
/// a nested loop, holds that area. Buffer lives for the call only. Len 0
/// means the peer closed; OnDisconnect follows.
using TOnSockRead =
    TEvent<void(TObject* Sender, int Socket, const void* Buffer, uint32_t Len)>;
/// A block is about to be queued for sending (Buffer, Len as given to Send).
using TOnSockSend = TEvent<void(TObject* Sender, const void* Buffer, uint32_t Len)>;
/// A Resolve request produced Address, as dotted text.
using TOnResolved = TEvent<void(TObject* Sender, const std::string& Address)>;

class TProxySock;

/// The events of TClSock, which it inherits: one-byte TEventSlot members
/// whose handlers share one table.
struct TClSockEvents {
    /// The handlers assigned to the events below; reach them through the
    /// events.
    detail::TEventTable EventTable;

    TEventSlot<TOnSockRead, 0> OnRead;          ///< bytes arrived (see TOnSockRead)
    TEventSlot<TNotifyEvent, 1> OnDisconnect;   ///< an open connection was closed, by either side
    TEventSlot<TNotifyEvent, 2> OnConnected;    ///< the connect of Open or ConnectTo succeeded
    TEventSlot<TNotifyEvent, 3> OnConnectError; ///< the look-up or the connection attempt of Open failed, after OnError
    TEventSlot<TOnSockSend, 4> OnSend;          ///< a block is being sent (see TOnSockSend)
    TEventSlot<TOnResolved, 5> OnResolved;      ///< Resolve found Host's address
    TEventSlot<TNotifyEvent, 6> OnResolveError; ///< Resolve could not, after OnError
    TEventSlot<TOnError, 7> OnError; ///< always ERR_SOCKET; the follow-up event comes after it
};
/// @cond
// Each slot finds its table from where it sits.
ZORVEL_EVENT_SLOT_AT(TClSockEvents, OnRead);
ZORVEL_EVENT_SLOT_AT(TClSockEvents, OnDisconnect);
ZORVEL_EVENT_SLOT_AT(TClSockEvents, OnConnected);
ZORVEL_EVENT_SLOT_AT(TClSockEvents, OnConnectError);
ZORVEL_EVENT_SLOT_AT(TClSockEvents, OnSend);
ZORVEL_EVENT_SLOT_AT(TClSockEvents, OnResolved);
ZORVEL_EVENT_SLOT_AT(TClSockEvents, OnResolveError);
ZORVEL_EVENT_SLOT_AT(TClSockEvents, OnError);
static_assert(std::is_standard_layout_v<TClSockEvents>);
/// @endcond

/// One TCP connection to Host:Port, or an adopted one. Every event may
/// destroy this object from inside its handler: the socket touches nothing
/// of itself after raising an event that did so.
class ZORVEL_API TClSock : public TObject, public TClSockEvents {
public:
    /// A closed socket on loop.
    explicit TClSock(TEventLoop& loop = TEventLoop::Main());
    /// Closes the handle (queued bytes are dropped) without any event.
    ~TClSock() override;
    TClSock(const TClSock&) = delete;
    TClSock& operator=(const TClSock&) = delete;

    /// Empties the send queue and connects to Host:Port, looking Host up first
    /// when it is not a dotted address.
    void Open();
    /// Looks Host up without connecting; the result comes through OnResolved
    /// (at once, before returning, for a dotted address).
    void Resolve();
    /// Closes any open handle without an event and starts a non-blocking
    /// connect to Address (network order) and the low 16 bits of Port.
    /// Every socket opened or adopted here has Nagle's wait off (SetNoDelay).
    void ConnectTo(uint32_t Address);
    /// Raises OnSend, then sends the block: straight from Buffer to the
    /// socket when nothing is queued and flushing is not held, a copy of
    /// what the socket did not take queued; otherwise queued whole and
    /// flushed, unless flushing is held. A failed send raises OnError, then
    /// closes (OnDisconnect).
    void Send(const void* Buffer, uint32_t Len);
    /// Hands queued bytes to the socket until it would block or the queue is
    /// empty, as many blocks in one system call as the socket takes.
    void Flush();
    /// While held (calls nest), blocks sent only queue: a burst that the
    /// handlers of one received block send leaves in one system call, not
    /// one per block. They go at the matching ReleaseFlush, or earlier when
    /// a loop is about to wait meanwhile (a handler that waits in a nested
    /// loop does not wait on bytes of its own), and before the handle is
    /// closed or replaced. ReleaseFlush may raise OnError and OnDisconnect,
    /// and so destroy this object.
    ///@{
    void HoldFlush() { ++FHeld; }
    void ReleaseFlush();
    ///@}
    /// Closes the handle if open, without any event.
    void CloseSocket();
    /// Closes the handle; raises OnDisconnect if one was open.
    void Disconnect();
    /// Whether a handle is open: from the start of a connect until it closes.
    bool Connected() const { return FSocket != -1; }

    /// Adopts an already connected handle (an accepted connection), closing
    /// any previous one without an event. The caller then registers it:
    /// Loop().Select(fd, FD_READ | FD_WRITE | FD_CLOSE, Window(), SocketNotify).
    void Attach(int fd);
    /// The sink that socket notifications for this object must be sent to.
    TNotifySink& Window() { return FWindow; }
    /// The loop the socket runs on.
    TEventLoop& Loop() const { return FWindow.Loop(); }

    /// The open handle, or -1.
    int Socket() const { return FSocket; }
    /// Whether the look-up under way was asked for by Resolve (no connect follows).
    bool ResolveOnly() const { return FResolveOnly; }
    /// Whether the socket can take bytes now: set by each FD_WRITE, cleared
    /// when a send would block.
    bool CanWrite() const { return FCanWrite; }
    /// The send queue. While flushing is held, blocks may gather outside it
    /// instead, one after another in an area the thread's sockets share,
    /// until the hold ends or a loop is about to wait (QueuedBytes counts
    /// them); what the socket does not take then joins the queue.
    const TNetBuffer& Queue() const { return FQueue; }
    /// Bytes waiting in the send queue, and when (on the loop's clock) the
    /// queue last moved: filled from empty, or bytes taken by the socket. An
    /// owner tells from them a peer that has stopped reading.
    ///@{
    size_t QueuedBytes() const;
    uint64_t LastDrainMs() const { return FLastDrainMs; }
    ///@}

    /// Where Open and Resolve go: a host name or a dotted IPv4 address.
    /// The socket of a TProxySock leaves it empty: the proxy socket hands
    /// each connect its own Host or ProxyHost, so the name is kept once.
    TRareString Host;
    int32_t Port = 0; ///< only the low 16 bits are used
    /// The local address to bind before connecting, network order; 0 lets
    /// the system choose; 255.255.255.255 fails the connect. The port is
    /// chosen at connect time, so one local address serves every destination
    /// with the whole port range.
    uint32_t LocalAddress = 0;


private:
    /// The proxy socket that holds this one by value: it shares the liveness
    /// flag, and its handlers find it through Owner.
    friend class TProxySock;
    TClSock(TEventLoop& loop, TProxySock& owner);
    TProxySock* Owner() const { return FOwner; }
    /// Open and Resolve, to host rather than Host.
    ///@{
    void OpenHost(const std::string& host);
    void ResolveHost(const std::string& host);
    ///@}

    /// Cleared on destruction (of this object, or of the proxy socket that
    /// holds it); a handler that destroyed this object leaves it false.
    TLiveFlag FAlive;
    TProxySock* FOwner = nullptr;
    // What every send and every read touches comes first, so that it
    // spans as few cache lines as it can; the sink, the look-up and the
    // drain time come after it.
    TNetBuffer FQueue;
    int FSocket = -1;
    uint32_t FHeld = 0;
    bool FResolveOnly = false;
    bool FCanWrite = false;
    bool FFlushPosted = false; ///< a FlushNotify is on its way to FWindow
    TNotifySink FWindow;

    void HandleNotify(const TNotifyMsg& msg);
    void HandleSocketEvent(int fd, uint32_t event, uint32_t error);
    void HandleResolved(uint32_t address, uint32_t error);
    void HandleRead(int fd);
    /// Binds the new handle to LocalAddress, if one is set; false if refused.
    bool BindLocal();
    /// Starts a look-up of Host; a look-up still running is abandoned.
    bool StartLookup(const std::string& host);
    /// Raises OnError(ERR_SOCKET, msg) and then the follow-up event; false if
    /// this object did not survive.
    bool Fail(const char* msg, const TNotifyEvent& then);

    /// The sink of the running look-up. Replacing it drops the completion of
    /// an abandoned look-up, so only the latest request is answered.
    std::unique_ptr<TNotifySink> FLookup;
    /// Hands what is queued to the socket as far as it takes it at once,
    /// without any event: before the handle goes, the bytes held back go
    /// where they would have gone had they not been.
    void PushQueued();
    /// Hands the socket what it takes of len bytes at p: their number, 0
    /// when it would block (the next write event resumes), -1 when the send
    /// failed. No event.
    ssize_t SendNow(const uint8_t* p, size_t len);
    /// The blocks this socket gathered in the thread's burst area while
    /// held: what the socket takes at once goes, the rest joins the queue,
    /// and the area is free again. No event.
    void SettleBurst();
    /// Queues the bytes of p from done to len, as chunks of at most
    /// TNetChunk::MaxLen (a longer block is queued as several rather than
    /// cut short).
    void QueueFrom(const uint8_t* p, size_t done, size_t len);
    /// Frees the burst area without sending what this socket gathered there.
    void DropBurst();

    uint64_t FLastDrainMs = 0;
};

} // namespace zorvel
