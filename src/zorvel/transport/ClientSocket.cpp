// SPDX-License-Identifier: MIT
#include "zorvel/transport/ClientSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "zorvel/platform/Raise.h"
#include "zorvel/transport/ProxySocket.h"

namespace zorvel {

using detail::Raise;

namespace {

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

// Posted (PostBeforeWait) to our own sink when a held block waits: the loop
// delivers it before it next waits, nested or not.
constexpr uint32_t FlushNotify = WM_USER + 0x21;

// The most blocks handed to the socket in one call.
constexpr int GatherMax = 64;

// The blocks sent while a hold lasts gather one after another in an area
// that the thread's sockets share, and leave from it in one send: a burst of
// many small packets costs neither an allocation nor a queued chunk each.
// One socket gathers there at a time; another one held meanwhile (in a
// nested loop), or one whose queue is not empty, queues its blocks.
// It takes a window of a stream's texts whole (64 of 1,000 bytes fill more
// than 64 KiB, and less than twice that); it is the process's, not a
// client's, but a process of many clients still pays for every byte of it.
constexpr size_t BurstSize = size_t{128} << 10;

struct TBurst {
    std::unique_ptr<uint8_t[]> Data;
    size_t Len = 0;
    const TClSock* Owner = nullptr;
};

thread_local TBurst Burst;

} // namespace

TClSock::TClSock(TEventLoop& loop)
    : FAlive(TLiveFlag::Make()),
      FWindow(loop, [this](const TNotifyMsg& m) { HandleNotify(m); }) {}

TClSock::TClSock(TEventLoop& loop, TProxySock& owner)
    : FAlive(TLiveFlag::Make()), FOwner(&owner),
      FWindow(loop, [this](const TNotifyMsg& m) { HandleNotify(m); }) {}

TClSock::~TClSock() {
    *FAlive = false;
    CloseSocket();
    DropBurst();
}

size_t TClSock::QueuedBytes() const {
    return FQueue.Bytes() + (Burst.Owner == this ? Burst.Len : 0);
}

void TClSock::DropBurst() {
    if (Burst.Owner != this) return;
    Burst.Owner = nullptr;
    Burst.Len = 0;
}

ssize_t TClSock::SendNow(const uint8_t* p, size_t len) {
    for (;;) {
        const ssize_t n = send(FSocket, p, len, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (!WouldBlock(errno)) return -1;
        FCanWrite = false; // the next write event sends the rest
        Loop().ReenableWrite(FSocket);
        return 0;
    }
}

void TClSock::SettleBurst() {
    if (Burst.Owner != this) return;
    const uint8_t* p = Burst.Data.get();
    size_t done = 0;
    if (FCanWrite && FSocket != -1) {
        // A failure shows again, and is reported, at the queue's own send.
        const ssize_t n = SendNow(p, Burst.Len);
        if (n > 0) done = static_cast<size_t>(n);
    }
    if (done > 0 && done < Burst.Len) FLastDrainMs = Loop().Clock().NowMs();
    QueueFrom(p, done, Burst.Len);
    DropBurst();
}

void TClSock::QueueFrom(const uint8_t* p, size_t done, size_t len) {
    for (; done < len; done += TNetChunk::MaxLen)
        FQueue.Append(p + done, static_cast<uint32_t>(std::min<size_t>(len - done, TNetChunk::MaxLen)));
}

void TClSock::Open() {
    OpenHost(Host);
}

void TClSock::OpenHost(const std::string& host) {
    FResolveOnly = false;
    if (FHeld > 0) PushQueued();
    FQueue.Clear();
    DropBurst();
    FLookup.reset();
    uint32_t address = DottedToAddress(host);
    if (address != INADDR_NONE) {
        ConnectTo(address);
        return;
    }
    // A socket still open stays open until ConnectTo replaces it.
    if (!StartLookup(host)) {
        CloseSocket();
        Fail("Cannot init async. resolving", OnConnectError);
    }
}

void TClSock::Resolve() {
    ResolveHost(Host);
}

void TClSock::ResolveHost(const std::string& host) {
    if (FHeld > 0) PushQueued();
    FQueue.Clear();
    DropBurst();
    FLookup.reset();
    if (IsDottedAddress(host)) {
        FResolveOnly = false;
        // A copy: the handler may well assign a new host.
        Raise(FAlive, OnResolved, this, std::string(host));
        return;
    }
    FResolveOnly = true;
    if (!StartLookup(host)) {
        CloseSocket();
        Fail("Cannot init async. resolving", OnResolveError);
    }
}

bool TClSock::StartLookup(const std::string& host) {
    FLookup = std::make_unique<TNotifySink>(Loop(), [this](const TNotifyMsg& m) {
        if (m.Code == ResolveNotify)
            HandleResolved(static_cast<uint32_t>(m.WParam), static_cast<uint32_t>(m.LParam));
    });
    return Loop().Resolve(host, *FLookup, ResolveNotify);
}

void TClSock::HandleResolved(uint32_t address, uint32_t error) {
    FLookup.reset(); // done; the loop runs a copy of the handler we are in
    if (FResolveOnly) {
        if (error != 0)
            Fail("Cannot resolve host", OnResolveError);
        else
            Raise(FAlive, OnResolved, this, AddressToDotted(address));
        return;
    }
    if (error != 0) {
        CloseSocket();
        Fail("Cannot resolve host", OnConnectError);
        return;
    }
    ConnectTo(address);
}

bool TClSock::BindLocal() {
    if (LocalAddress == 0) return true;
    // The system would bind the broadcast address, and the connect would
    // then wait for an answer that no peer can send.
    if (LocalAddress == INADDR_NONE) return false;
    const int on = 1;
    setsockopt(FSocket, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = LocalAddress;
    return bind(FSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

void TClSock::ConnectTo(uint32_t Address) {
    CloseSocket();
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FSocket != -1) SetNoDelay(FSocket);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = Address;
    addr.sin_port = htons(static_cast<uint16_t>(Port));
    // A socket that cannot be created or watched would never report back:
    // treat it as a refused connect rather than wait forever.
    // Made non-blocking and not yet connecting: the loop need not ask.
    const uint32_t mask = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE | FD_FRESH;
    bool started = FSocket != -1 && BindLocal() &&
                   Loop().Select(FSocket, mask, FWindow, SocketNotify) &&
                   (connect(FSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
                    errno == EINPROGRESS || errno == EINTR || WouldBlock(errno));
    if (!started) {
        CloseSocket();
        Fail("connect() returned SOCKET_ERROR", OnConnectError);
    }
}

void TClSock::Send(const void* Buffer, uint32_t Len) {
    if (!Raise(FAlive, OnSend, this, Buffer, Len)) return;
    const auto* p = static_cast<const uint8_t*>(Buffer);
    uint32_t done = 0;
    // Nothing waits and nothing is held back: straight to the socket, from
    // the caller's block; what the socket does not take is queued (as one
    // chunk that the socket stopped inside, as if it had been queued).
    if (FHeld == 0 && FQueue.Empty() && FCanWrite && FSocket != -1 && Len > 0 &&
        Len <= TNetChunk::MaxLen) {
        const ssize_t n = SendNow(p, Len);
        if (n < 0) {
            if (Raise(FAlive, OnError, this, ERR_SOCKET, std::string("Could not send data")))
                Disconnect();
            return;
        }
        done = static_cast<uint32_t>(n);
        if (done == Len) return;
        FLastDrainMs = Loop().Clock().NowMs();
        FQueue.Append(p, Len);
        FQueue.Advance(done);
        Flush(); // learns that the socket is full, and waits for its write event
        return;
    }
    if (FHeld > 0 && FCanWrite && FSocket != -1 && Len > 0) {
        // Full: what it holds goes first, and a fresh burst begins.
        if (Burst.Owner == this && Len > BurstSize - Burst.Len) SettleBurst();
        if (!Burst.Owner && FCanWrite && FQueue.Empty() && Len <= BurstSize) {
            if (!Burst.Data) Burst.Data = std::make_unique_for_overwrite<uint8_t[]>(BurstSize);
            Burst.Owner = this;
            Burst.Len = 0;
            FLastDrainMs = Loop().Clock().NowMs();
        }
        if (Burst.Owner == this) {
            std::memcpy(Burst.Data.get() + Burst.Len, p, Len);
            Burst.Len += Len;
            if (!FFlushPosted) {
                FFlushPosted = true;
                Loop().PostBeforeWait(FWindow, FlushNotify);
            }
            return;
        }
    }
    if (FQueue.Empty()) FLastDrainMs = Loop().Clock().NowMs();
    QueueFrom(p, done, Len);
    if (FHeld == 0) {
        Flush();
    } else if (!FFlushPosted && FCanWrite && FSocket != -1) {
        // Held: it goes with the rest at ReleaseFlush, or before a loop
        // that a handler runs meanwhile waits. (A socket that cannot write
        // now flushes at its write event.)
        FFlushPosted = true;
        Loop().PostBeforeWait(FWindow, FlushNotify);
    }
}

void TClSock::ReleaseFlush() {
    if (FHeld > 0 && --FHeld == 0) Flush();
}

void TClSock::Flush() {
    SettleBurst();
    if (!FCanWrite || FSocket == -1) return;
    while (const TNetChunk* chunk = FQueue.First()) {
        iovec parts[GatherMax];
        int count = 0;
        for (const TNetChunk* c = chunk; c && count < GatherMax; c = c->Next.get())
            parts[count++] = {c->Data.get() + c->Sent, size_t{c->Len} - c->Sent};
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = sendmsg(FSocket, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (WouldBlock(errno)) {
                FCanWrite = false; // the next write event resumes
                Loop().ReenableWrite(FSocket);
                return;
            }
            if (Raise(FAlive, OnError, this, ERR_SOCKET, std::string("Could not send data")))
                Disconnect();
            return;
        }
        // Chunk by chunk, each resumed where the socket stopped taking it.
        for (auto left = static_cast<size_t>(n); left > 0;) {
            const TNetChunk* c = FQueue.First();
            const uint32_t take = static_cast<uint32_t>(std::min<size_t>(left, c->Len - c->Sent));
            if (FQueue.Advance(take)) FQueue.DropFirst();
            left -= take;
        }
        // Only a queue that still holds bytes needs to know when it moved.
        if (n > 0 && !FQueue.Empty()) FLastDrainMs = Loop().Clock().NowMs();
    }
}

void TClSock::PushQueued() {
    SettleBurst();
    if (!FCanWrite || FSocket == -1) return;
    while (const TNetChunk* chunk = FQueue.First()) {
        ssize_t n = send(FSocket, chunk->Data.get() + chunk->Sent, chunk->Len - chunk->Sent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) return;
        if (FQueue.Advance(static_cast<uint32_t>(n))) FQueue.DropFirst();
    }
}

void TClSock::CloseSocket() {
    if (FSocket == -1) return;
    if (FHeld > 0) PushQueued();
    SettleBurst(); // whatever the hold count says, nothing stays in the area
    // Before close: the number may be reused at once. The close itself takes
    // it out of the system's watch.
    Loop().UnselectClosing(FSocket);
    close(FSocket);
    FSocket = -1;
}

void TClSock::Disconnect() {
    bool wasOpen = Connected();
    CloseSocket();
    if (wasOpen) Raise(FAlive, OnDisconnect, this);
}

void TClSock::Attach(int fd) {
    if (fd == FSocket) return;
    CloseSocket();
    FSocket = fd;
    SetNoDelay(fd); // accepted connections answer as promptly as ours
}

bool TClSock::Fail(const char* msg, const TNotifyEvent& then) {
    // then is read only after OnError: its handler may have reassigned it.
    return Raise(FAlive, OnError, this, ERR_SOCKET, std::string(msg)) && Raise(FAlive, then, this);
}

void TClSock::HandleNotify(const TNotifyMsg& msg) {
    if (msg.Code == FlushNotify) {
        FFlushPosted = false;
        Flush();
        return;
    }
    if (msg.Code == TimerNotify) {
        // This socket sets none of its own: an owner's.
        if (FOwner) FOwner->TimerFired(msg.WParam);
        return;
    }
    if (msg.Code != SocketNotify) return;
    // A notification for a handle that is no longer ours (closed, replaced)
    // must not touch whatever now has that number.
    int fd = static_cast<int>(msg.WParam);
    if (fd != FSocket) return;
    HandleSocketEvent(fd, SelectEvent(msg.LParam), SelectError(msg.LParam));
}

void TClSock::HandleSocketEvent(int fd, uint32_t event, uint32_t error) {
    switch (event) {
    case FD_READ: HandleRead(fd); break;
    case FD_WRITE:
        FCanWrite = true;
        Flush();
        break;
    case FD_CONNECT:
        if (error == 0) {
            Raise(FAlive, OnConnected, this);
        } else {
            CloseSocket();
            Fail("Cannot connect: no rote to host.", OnConnectError);
        }
        break;
    case FD_CLOSE: Disconnect(); break;
    default: break;
    }
}

namespace {

// What one read may bring: enough for a stream of many packets to arrive in
// one system call rather than one each. One area serves every socket of the
// thread (a socket's own would cost each client as much), made at the first
// read; a read from inside a handler of another socket's read (a nested
// loop) finds it in use and takes a small area of its own stack.
constexpr size_t SharedReadSize = size_t{64} << 10;
constexpr size_t NestedReadSize = 1023;

struct TReadArea {
    std::unique_ptr<uint8_t[]> Data;
    bool InUse = false;
};

thread_local TReadArea SharedRead;

// Holds the shared area for one read and its handler, whatever the handler
// destroys or throws.
class TReadClaim {
public:
    TReadClaim() : FOwn(!SharedRead.InUse) {
        if (!FOwn) return;
        if (!SharedRead.Data)
            SharedRead.Data = std::make_unique_for_overwrite<uint8_t[]>(SharedReadSize);
        SharedRead.InUse = true;
    }
    ~TReadClaim() {
        if (FOwn) SharedRead.InUse = false;
    }
    TReadClaim(const TReadClaim&) = delete;
    TReadClaim& operator=(const TReadClaim&) = delete;
    /// The shared area, or null when a read further out holds it.
    uint8_t* Shared() const { return FOwn ? SharedRead.Data.get() : nullptr; }

private:
    bool FOwn;
};

} // namespace

void TClSock::HandleRead(int fd) {
    uint8_t nested[NestedReadSize];
    const TReadClaim claim;
    uint8_t* area = claim.Shared() ? claim.Shared() : nested;
    const size_t size = claim.Shared() ? SharedReadSize : sizeof nested;
    ssize_t n = recv(fd, area, size, 0);
    if (n < 0) {
        // Readiness that another read already used up is no failure.
        if (errno == EINTR || WouldBlock(errno)) return;
        if (Raise(FAlive, OnError, this, ERR_SOCKET,
                  std::string("Received some data, but recv() returned 0")))
            Disconnect();
        return;
    }
    Raise(FAlive, OnRead, this, fd, static_cast<const void*>(area), static_cast<uint32_t>(n));
}

} // namespace zorvel
