// SPDX-License-Identifier: MIT
#include "zorvel/transport/ClientSocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Loopback.h"
#include "TestSupport.h"

namespace zorvel {
namespace {

using test::BindLoopback;
using test::BoundPort;
using test::Drain;
using test::ListenLoopback;
using test::RunUntil;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A descriptor that closes itself.
struct TFd {
    // A negative value means nothing is held, and the destructor then closes nothing. A failed
    // accept returns -1 and so gives an empty holder.
    int Fd = -1;
    explicit TFd(int fd = -1) : Fd(fd) {}
    ~TFd() {
        if (Fd >= 0) close(Fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    // Hands the descriptor to the caller and leaves -1 behind. The tests close a peer early with
    // close(peer.Release()); without the release the destructor would close the same number again,
    // by then perhaps another socket's.
    int Release() { return std::exchange(Fd, -1); }
};

// Accepts a connection that has already completed its handshake.
int AcceptNow(int listener) {
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Takes what has already arrived and never waits. The loop ends on 0 (the far end closed) as well
// as on -1 (nothing waiting, or an error), so an empty result does not tell these apart.
std::string ReadAvailable(int fd) {
    std::string got;
    char area[65536];
    ssize_t n;
    while ((n = recv(fd, area, sizeof area, MSG_DONTWAIT)) > 0) got.append(area, size_t(n));
    return got;
}

// Lingering switched on with a time of zero makes close() drop the connection with a reset rather
// than an orderly end. It has to be set before the close.
void ResetOnClose(int fd) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Records every event of one socket as a line, and the bytes it read.
struct TEvents {
    std::vector<std::string> Log;
    std::string Received;

    // The handlers keep plain pointers to this recorder and to the socket, so the recorder has to
    // outlive the socket it is wired to. The socket's address is only compared with the sender,
    // never followed.
    void Wire(TClSock& s) {
        TObject* self = &s;
        auto note = [this, self](TObject* sender, const std::string& line) {
            EXPECT_EQ(sender, self) << line;
            Log.push_back(line);
        };
        // The length goes to the log and the bytes to Received. A read of length 0 therefore
        // leaves a "Read:0" line but adds nothing to Received.
        s.OnRead = [=, this](TObject* sender, int, const void* buf, uint32_t len) {
            note(sender, "Read:" + std::to_string(len));
            Received.append(static_cast<const char*>(buf), len);
        };
        s.OnDisconnect = [=](TObject* sender) { note(sender, "Disconnect"); };
        s.OnConnected = [=](TObject* sender) { note(sender, "Connected"); };
        s.OnConnectError = [=](TObject* sender) { note(sender, "ConnectError"); };
        s.OnSend = [=](TObject* sender, const void*, uint32_t len) {
            note(sender, "Send:" + std::to_string(len));
        };
        s.OnResolved = [=](TObject* sender, const std::string& address) {
            note(sender, "Resolved:" + address);
        };
        s.OnResolveError = [=](TObject* sender) { note(sender, "ResolveError"); };
        s.OnError = [=](TObject* sender, TErrorType type, const std::string& msg) {
            EXPECT_EQ(type, ERR_SOCKET);
            note(sender, "Error:" + msg);
        };
    }
};

class ClientSocketTest : public ::testing::Test {
protected:
    // Members are destroyed from the last to the first: the socket goes before the recorder its
    // handlers point to, and before the loop it was built on.
    TEventLoop loop;
    TEvents ev;
    // Held by pointer so that a test can free the socket in the middle of the test, even from
    // inside one of its own handlers.
    std::unique_ptr<TClSock> sock = std::make_unique<TClSock>(loop);
    TFd listener{ListenLoopback()};

    void SetUp() override { ev.Wire(*sock); }

    // Connects sock to the listener, waits until it may write, and returns
    // the accepted end with the log cleared.
    int Connect(const std::string& host = "127.0.0.1") {
        // The log must be empty on entry, since "Connected" is expected as its one line. A test
        // that sent something beforehand clears the log first.
        sock->Host = host;
        sock->Port = BoundPort(listener.Fd);
        sock->Open();
        EXPECT_TRUE(RunUntil(loop, [&] { return sock->CanWrite(); }));
        EXPECT_THAT(ev.Log, ElementsAre("Connected"));
        ev.Log.clear();
        return AcceptNow(listener.Fd);
    }
    // Waits for at least n lines, and also stops once the socket has been freed. Surplus events
    // are not noticed here, so callers drain the loop afterwards and compare the whole log.
    bool RunUntilLogged(size_t n) {
        return RunUntil(loop, [&] { return !sock || ev.Log.size() >= n; });
    }
    // Connects a second socket of the same loop, unwired, to the listener and
    // returns the accepted end.
    int ConnectOther(TClSock& other) {
        other.Host = "127.0.0.1";
        other.Port = BoundPort(listener.Fd);
        other.Open();
        EXPECT_TRUE(RunUntil(loop, [&] { return other.CanWrite(); }));
        return AcceptNow(listener.Fd);
    }
};

class ClientSocketHostTest : public ClientSocketTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(ClientSocketHostTest, ConnectsAndExchangesBytes) {
    std::string host = GetParam();
    sock->Host = host;
    sock->Port = BoundPort(listener.Fd);
    sock->Open();
    // A dotted address connects at once; a name waits for its look-up.
    EXPECT_EQ(sock->Socket() != -1, IsDottedAddress(host));
    ASSERT_TRUE(RunUntil(loop, [&] { return sock->CanWrite(); }));
    TFd peer(AcceptNow(listener.Fd));
    EXPECT_TRUE(test::NoDelay(sock->Socket()));

    sock->Send("ping", 4);
    char got[4] = {};
    // TCP keeps no block borders, so the read waits for all four bytes rather than taking the
    // first piece that comes.
    ASSERT_EQ(recv(peer.Fd, got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    send(peer.Fd, "pong", 4, 0);
    ASSERT_TRUE(RunUntil(loop, [&] { return ev.Received.size() >= 4; }));
    EXPECT_EQ(ev.Received, "pong");
    EXPECT_THAT(ev.Log, ElementsAre("Connected", "Send:4", "Read:4"));
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClientSocketHostTest, ::testing::Values("127.0.0.1", "localhost"));

TEST_F(ClientSocketTest, RefusedConnectReportsConnectErrorAndNeverDisconnect) {
    // Stays open for the whole test, so the port remains taken and no other program can start
    // listening on it and accept the connection.
    TFd refusing(BindLoopback());
    sock->Host = "127.0.0.1";
    sock->Port = BoundPort(refusing.Fd);
    sock->Open();
    ASSERT_TRUE(RunUntilLogged(2));
    Drain(loop);
    EXPECT_THAT(ev.Log, ElementsAre("Error:Cannot connect: no rote to host.", "ConnectError"));
    EXPECT_FALSE(sock->Connected());
    // The failed connect left no open handle, so this call must add no "Disconnect" line: the log
    // stays at two.
    sock->Disconnect();
    EXPECT_EQ(ev.Log.size(), 2u);
}

// Look-ups that need no name server: numeric text, /etc/hosts, and the empty
// name, which getaddrinfo refuses on the spot.
struct TLookupCase {
    bool ResolveOnly; // Resolve rather than Open
    const char* Host;
    // What the log holds when Resolve or Open returns, before the loop has run. Final also
    // contains these lines, as the log is not cleared in between.
    std::vector<std::string> BeforeReturn;
    std::vector<std::string> Final;
};

class ClientSocketLookupTest : public ClientSocketTest,
                               public ::testing::WithParamInterface<TLookupCase> {};

TEST_P(ClientSocketLookupTest, ReportsThroughTheRightEvents) {
    const TLookupCase& c = GetParam();
    // Puts six bytes in the queue of a closed socket. The "Send:6" line this logs is cleared, so
    // that the comparisons below start with the call under test.
    sock->Send("queued", 6);
    ev.Log.clear();
    sock->Host = c.Host;
    if (c.ResolveOnly)
        sock->Resolve();
    else
        sock->Open();
    EXPECT_EQ(ev.Log, c.BeforeReturn);
    EXPECT_TRUE(sock->Queue().Empty()); // both discard what was queued while closed
    ASSERT_TRUE(RunUntilLogged(c.Final.size()));
    // Lets late events arrive before the exact comparison, so that an answer reported twice would
    // show.
    Drain(loop);
    EXPECT_EQ(ev.Log, c.Final);
    EXPECT_FALSE(sock->Connected());
}

// The last two cases fail the same look-up: the error line is equal, but Resolve ends in
// ResolveError and Open in ConnectError.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientSocketLookupTest,
    ::testing::Values(
        TLookupCase{true, "127.0.0.1", {"Resolved:127.0.0.1"}, {"Resolved:127.0.0.1"}},
        // All ones is no dotted address, so it is looked up like a name.
        TLookupCase{true, "255.255.255.255", {}, {"Resolved:255.255.255.255"}},
        TLookupCase{true, "localhost", {}, {"Resolved:127.0.0.1"}},
        TLookupCase{true, "", {}, {"Error:Cannot resolve host", "ResolveError"}},
        TLookupCase{false, "", {}, {"Error:Cannot resolve host", "ConnectError"}}));

TEST_F(ClientSocketTest, NewOpenAbandonsTheRunningLookUp) {
    sock->Host = "localhost";
    sock->Port = BoundPort(listener.Fd);
    sock->Open();
    sock->Host = "127.0.0.1";
    sock->Open();
    // A dotted address has its handle as soon as Open returns, so this is the second Open's
    // connection. The same number at the end shows that nothing replaced it.
    int fd = sock->Socket();
    ASSERT_TRUE(RunUntil(loop, [&] { return sock->CanWrite(); }));
    // A later look-up finishing means the abandoned one (started first) has
    // most likely finished too; it must not have replaced the connection.
    sock->Host = "localhost";
    sock->Resolve();
    ASSERT_TRUE(RunUntilLogged(2));
    Drain(loop);
    // A single "Connected" is the point: had the first look-up still counted, its connect would
    // have added a second one.
    EXPECT_THAT(ev.Log, ElementsAre("Connected", "Resolved:127.0.0.1"));
    EXPECT_EQ(sock->Socket(), fd);
}

// The send queue over TCP, whose loopback takes whole blocks before it
// blocks, and over a Unix stream pair, which accepts part of a block first.
class ClientSocketQueueTest : public ClientSocketTest, public ::testing::WithParamInterface<int> {
protected:
    // A connected far end that does not read until told, with small buffers.
    int ConnectSlowPeer() {
        int small = 4096;
        int peer;
        if (GetParam() == AF_INET) {
            // Set on the listener before connecting, because an accepted socket inherits its
            // receive buffer and the window is agreed during the handshake. Setting it on the
            // accepted end would come too late to limit that.
            setsockopt(listener.Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            peer = Connect();
        } else {
            int pair[2];
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            peer = pair[1];
            // Attach is followed by a Select of its own, which ties the handle's read, write and
            // close events to this socket's window. The wait below depends on them, since CanWrite
            // turns true through the loop.
            sock->Attach(pair[0]);
            loop.Select(pair[0], FD_READ | FD_WRITE | FD_CLOSE, sock->Window(), SocketNotify);
            EXPECT_TRUE(RunUntil(loop, [&] { return sock->CanWrite(); }));
        }
        setsockopt(sock->Socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        return peer;
    }
};

TEST_P(ClientSocketQueueTest, BlocksLeaveInOrderAcrossWouldBlock) {
    TFd peer(ConnectSlowPeer());

    // Each block carries its own index, so a reordering or a lost piece shows.
    std::string sent;
    int index = 0;
    auto sendBlock = [&](size_t len) {
        // The letter comes from the index modulo 26: block 0 is 'A', block 25 is 'Z' and block 26
        // is 'A' again. Neighbouring blocks thus always differ.
        std::string block(len, static_cast<char>('A' + index++ % 26));
        sent += block;
        sock->Send(block.data(), static_cast<uint32_t>(len));
    };
    const size_t sizes[] = {10, 3001, 8192, 20000, 777};
    bool blockedInsideAChunk = false;
    // Nobody reads the far end here, so its buffers fill until a send would block. The limit of
    // 200 keeps the loop finite: 40 rounds of the five sizes, 31,980 bytes each, make 1,279,200
    // bytes at most.
    for (int i = 0; i < 200 && sock->CanWrite(); ++i) {
        sendBlock(sizes[i % 5]);
        // Looked at only for the send that blocked, as the loop ends right after it. Sent above
        // zero means the kernel took part of the first chunk, so sending must resume from the
        // middle of it.
        if (!sock->CanWrite()) blockedInsideAChunk = sock->Queue().First()->Sent > 0;
    }
    ASSERT_FALSE(sock->CanWrite()) << "the peer's buffers never filled";
    if (GetParam() == AF_UNIX) {
        EXPECT_TRUE(blockedInsideAChunk);
    }
    // While the socket is blocked and the peer reads nothing, the queue cannot shrink. Each of the
    // three small blocks must then add exactly one chunk, without being merged or overtaking what
    // waits.
    size_t before = sock->Queue().ChunkCount();
    sendBlock(10);
    sendBlock(20);
    sendBlock(30);
    EXPECT_EQ(sock->Queue().ChunkCount(), before + 3);

    std::string received;
    // The peer is read inside the condition, between turns of the loop. Each read makes room in
    // the kernel, which lets the loop send more of the queue; waiting without reading would never
    // end.
    ASSERT_TRUE(RunUntil(loop, [&] {
        received += ReadAvailable(peer.Fd);
        return received.size() >= sent.size();
    }));
    // Compared as a truth value, so a failure does not print two texts that may be over a megabyte
    // long.
    EXPECT_TRUE(received == sent) << "bytes arrived out of order or altered";
    EXPECT_TRUE(sock->Queue().Empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, ClientSocketQueueTest, ::testing::Values(AF_INET, AF_UNIX),
                         [](const auto& info) { return info.param == AF_INET ? "Tcp" : "Unix"; });

TEST_F(ClientSocketTest, DisconnectRaisesOnDisconnectOnlyForAnOpenHandle) {
    sock->Disconnect();
    EXPECT_THAT(ev.Log, IsEmpty());
    TFd peer(Connect());
    sock->Disconnect();
    // The first call has closed the handle, so the second must stay silent: the log below holds
    // one "Disconnect" for three calls.
    sock->Disconnect();
    Drain(loop);
    EXPECT_THAT(ev.Log, ElementsAre("Disconnect"));
    char c;
    // A result of 0 is the orderly end of the stream, so the peer saw a real close and not just a
    // local event.
    EXPECT_EQ(recv(peer.Fd, &c, 1, 0), 0);
}

TEST_F(ClientSocketTest, PeerCloseGivesEmptyReadThenDisconnect) {
    TFd peer(Connect());
    send(peer.Fd, "bye", 3, 0);
    close(peer.Release());
    ASSERT_TRUE(RunUntil(loop, [&] { return !sock->Connected(); }));
    Drain(loop);
    EXPECT_THAT(ev.Log, ElementsAre("Read:3", "Read:0", "Disconnect"));
}

TEST_F(ClientSocketTest, PeerResetIsAReadFailure) {
    TFd peer(Connect());
    ResetOnClose(peer.Fd);
    close(peer.Release());
    ASSERT_TRUE(RunUntil(loop, [&] { return !sock->Connected(); }));
    Drain(loop);
    // A reset shows as an error line where an orderly close gives "Read:0". Both end in one
    // "Disconnect".
    EXPECT_THAT(ev.Log,
                ElementsAre("Error:Received some data, but recv() returned 0", "Disconnect"));
}

TEST_F(ClientSocketTest, SendToAResetPeerFailsAndDisconnects) {
    TFd peer(Connect());
    ResetOnClose(peer.Fd);
    close(peer.Release());
    // The loop has not run since the reset, so the socket still counts as writable and Send itself
    // meets the error. The three lines are logged before it returns, with OnSend ahead of the
    // failure.
    sock->Send("x", 1);
    EXPECT_THAT(ev.Log, ElementsAre("Send:1", "Error:Could not send data", "Disconnect"));
    EXPECT_FALSE(sock->Connected());
}

TEST_F(ClientSocketTest, SendWhileClosedIsQueuedAndDiscardedByOpen) {
    sock->Send("stale", 5);
    // OnSend is raised on queueing, although no byte has left. The log must be cleared again
    // before Connect, which expects to find "Connected" alone.
    EXPECT_THAT(ev.Log, ElementsAre("Send:5"));
    EXPECT_EQ(sock->Queue().ChunkCount(), 1u);
    ev.Log.clear();
    TFd peer(Connect());
    sock->Send("fresh", 5);
    char got[16] = {};
    ASSERT_EQ(recv(peer.Fd, got, 5, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(got, 5), "fresh");
    EXPECT_EQ(ReadAvailable(peer.Fd), "");
}

TEST_F(ClientSocketTest, BlockLongerThanAChunkArrivesWhole) {
    TFd peer(Connect());
    std::string big(20000, '\0');
    // As 7 is odd, the pattern runs through all 256 byte values, zero included: i = 37 gives 259,
    // cut to 3. A send that stopped at a zero byte would show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    sock->Send(big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_THAT(ev.Log, ElementsAre("Send:20000"));
    std::string got(big.size(), '\0');
    // The loop does not run during this blocking read, so it completes only because Send has
    // already passed the whole block to the kernel.
    ASSERT_EQ(recv(peer.Fd, got.data(), got.size(), MSG_WAITALL), ssize_t(big.size()));
    EXPECT_TRUE(got == big);
}

TEST_F(ClientSocketTest, AdoptedHandleReadsAndWrites) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    TFd other(pair[1]);
    // The socket takes over pair[0], which is why only pair[1] gets a TFd. As the handle arrives
    // already connected, the log at the end has no "Connected" line.
    sock->Attach(pair[0]);
    ASSERT_TRUE(loop.Select(pair[0], FD_READ | FD_WRITE | FD_CLOSE, sock->Window(), SocketNotify));
    ASSERT_TRUE(RunUntil(loop, [&] { return sock->CanWrite(); }));
    sock->Send("hi", 2);
    EXPECT_EQ(ReadAvailable(other.Fd), "hi");
    send(other.Fd, "yo", 2, 0);
    ASSERT_TRUE(RunUntil(loop, [&] { return ev.Received == "yo"; }));
    close(other.Release());
    ASSERT_TRUE(RunUntil(loop, [&] { return !sock->Connected(); }));
    EXPECT_THAT(ev.Log, ElementsAre("Send:2", "Read:2", "Read:0", "Disconnect"));
}

// Every event may free the socket from inside its handler; the socket must
// touch nothing of itself afterwards (this is what the ASan build checks).
enum class TDestroyIn {
    Connected,
    ConnectError,
    Read,
    Disconnect,
    ReadError,
    SendError,
    Send,
    Resolved
};

class ClientSocketDestroyTest : public ClientSocketTest,
                                public ::testing::WithParamInterface<TDestroyIn> {};

TEST_P(ClientSocketDestroyTest, InsideItsOwnEvent) {
    // Takes any arguments, so the one lambda fits each event's signature. It replaces the
    // recorder's handler for the chosen event; the others go on logging.
    auto destroy = [this](auto&&...) { sock.reset(); };
    TFd refusing(BindLoopback());
    TFd peer;
    switch (GetParam()) {
    // Does not use the fixture's Connect: the handler must be in place before Open, and Connect
    // would go on asking the freed socket whether it can write.
    case TDestroyIn::Connected:
        sock->OnConnected = destroy;
        sock->Host = "127.0.0.1";
        sock->Port = BoundPort(listener.Fd);
        sock->Open();
        break;
    case TDestroyIn::ConnectError:
        sock->OnConnectError = destroy;
        sock->Host = "127.0.0.1";
        sock->Port = BoundPort(refusing.Fd);
        sock->Open();
        break;
    case TDestroyIn::Read:
        peer.Fd = Connect();
        sock->OnRead = destroy;
        send(peer.Fd, "data", 4, 0);
        close(peer.Release()); // a close event is due right behind the read
        break;
    case TDestroyIn::Disconnect:
        peer.Fd = Connect();
        sock->OnDisconnect = destroy;
        close(peer.Release());
        break;
    case TDestroyIn::ReadError:
        peer.Fd = Connect();
        sock->OnError = destroy;
        ResetOnClose(peer.Fd);
        close(peer.Release());
        break;
    // Same set-up as ReadError, but the send comes before the loop runs, so the failure is met
    // inside Send and the socket is freed while that call is still on the stack.
    case TDestroyIn::SendError:
        peer.Fd = Connect();
        sock->OnError = destroy;
        ResetOnClose(peer.Fd);
        close(peer.Release());
        sock->Send("x", 1);
        break;
    case TDestroyIn::Send:
        peer.Fd = Connect();
        sock->OnSend = destroy;
        sock->Send("x", 1);
        break;
    // A dotted address is reported inside Resolve itself, so the socket is already gone when the
    // call returns.
    case TDestroyIn::Resolved:
        sock->OnResolved = destroy;
        sock->Host = "127.0.0.1";
        sock->Resolve();
        break;
    }
    ASSERT_TRUE(RunUntil(loop, [&] { return !sock; }));
    // Lets the loop deliver whatever is still pending for the freed socket, such as the close
    // behind the read; none of it may reach the old object.
    Drain(loop);
}

INSTANTIATE_TEST_SUITE_P(Events, ClientSocketDestroyTest,
                         ::testing::Values(TDestroyIn::Connected, TDestroyIn::ConnectError,
                                           TDestroyIn::Read, TDestroyIn::Disconnect,
                                           TDestroyIn::ReadError, TDestroyIn::SendError,
                                           TDestroyIn::Send, TDestroyIn::Resolved));

// Blocks sent while flushing is held gather in one area that the thread's
// sockets share. A second socket held meanwhile queues its own; a socket
// destroyed while it gathers still sends what it gathered, and frees the
// area for the next; a burst larger than the area keeps its order.
TEST_F(ClientSocketTest, HeldBlocksGatherInTheSharedAreaAndLeaveInOrder) {
    TFd peer(Connect());
    TClSock other(loop);
    TFd otherPeer(ConnectOther(other));
    ASSERT_TRUE(other.CanWrite());
    auto blocks = [](TClSock& s, char first, size_t count, size_t len) {
        std::string sent;
        for (size_t k = 0; k < count; ++k) {
            const std::string block(len, static_cast<char>(first + k % 26));
            s.Send(block.data(), static_cast<uint32_t>(block.size()));
            sent += block;
        }
        return sent;
    };
    // Runs the loop while reading, so bytes that could not leave at once can follow. It returns
    // whatever came, even beyond n, so surplus bytes fail the caller's comparison.
    auto readAll = [&](int fd, size_t n) {
        std::string got;
        EXPECT_TRUE(RunUntil(loop, [&] {
            got += ReadAvailable(fd);
            return got.size() >= n;
        }));
        return got;
    };

    sock->HoldFlush();
    const std::string first = blocks(*sock, 'a', 10, 500);
    // Ten blocks of 500 make 5,000 bytes. QueuedBytes counts them although the queue is empty,
    // because it includes what has been gathered in the area.
    EXPECT_EQ(sock->QueuedBytes(), first.size());
    EXPECT_TRUE(sock->Queue().Empty()) << "gathered in the area, not queued";
    EXPECT_EQ(ReadAvailable(peer.Fd), "") << "nothing leaves during the hold";
    other.HoldFlush();
    const std::string second = blocks(other, 'A', 3, 700);
    EXPECT_EQ(other.Queue().ChunkCount(), 3u) << "the area is taken: queued";
    sock.reset(); // still holding
    EXPECT_EQ(readAll(peer.Fd, first.size()), first);
    other.ReleaseFlush();
    EXPECT_EQ(readAll(otherPeer.Fd, second.size()), second);

    other.HoldFlush();
    // 300 blocks of 1,000 bytes are 300,000, more than twice the area's 131,072, so the burst
    // cannot stay in the area as a whole and its parts must still leave in the order they were
    // sent.
    const std::string third = blocks(other, 'k', 300, 1000); // beyond the area's 128 KiB
    other.ReleaseFlush();
    EXPECT_TRUE(readAll(otherPeer.Fd, third.size()) == third) << "out of order or altered";
    other.HoldFlush();
    blocks(other, 'z', 1, 10);
    EXPECT_TRUE(other.Queue().Empty()) << "the area is free again";
    other.ReleaseFlush();
    EXPECT_EQ(readAll(otherPeer.Fd, 10), std::string(10, 'z'));
}

// What the handler of a read does while the read's area is its Buffer.
enum class TInRead { NestedLoop, Destroy, Disconnect, Reopen, Throw };

std::string InReadName(const ::testing::TestParamInfo<TInRead>& info) {
    // Indexed by the enum's value, so the order must match that of TInRead, and a new enumerator
    // needs its name at the same place.
    static const char* const names[] = {"NestedLoop", "Destroy", "Disconnect", "Reopen", "Throw"};
    return names[static_cast<int>(info.param)];
}

class ClientSocketReadAreaTest : public ClientSocketTest,
                                 public ::testing::WithParamInterface<TInRead> {};

// One read takes far more than a small area would hold. The area is shared by
// every socket of the thread: a read in a nested loop must not write over the
// block an outer handler still reads, and whatever the outer handler did, the
// next read has the large area again.
TEST_P(ClientSocketReadAreaTest, OuterBlockSurvivesAndTheAreaComesBack) {
    TFd peer(Connect());
    TClSock other(loop);
    TFd otherPeer(ConnectOther(other));
    ASSERT_TRUE(other.CanWrite());
    std::vector<uint32_t> otherReads;
    std::string otherGot;
    other.OnRead = [&](TObject*, int, const void* buf, uint32_t len) {
        otherReads.push_back(len);
        otherGot.append(static_cast<const char*>(buf), len);
    };
    // Repeats 23 letters from the first one: 'a' to 'w' for the outer block, 'A' to 'W' for the
    // nested one. The two share no byte, so a nested read written over the outer block cannot go
    // unnoticed.
    auto pattern = [](size_t n, char first) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
        return s;
    };
    const std::string outer = pattern(40000, 'a'), nested = pattern(5000, 'A');

    std::vector<uint32_t> reads;
    sock->OnRead = [&](TObject*, int, const void* buf, uint32_t len) {
        reads.push_back(len);
        // Only the first read acts. The 40,000 bytes may come in several reads, and repeating the
        // action would nest, reopen or throw again.
        if (reads.size() > 1) return;
        // A copy taken before the nested loop runs; afterwards buf itself is compared with it.
        const std::string before(static_cast<const char*>(buf), len);
        switch (GetParam()) {
        case TInRead::NestedLoop:
            EXPECT_EQ(send(otherPeer.Fd, nested.data(), nested.size(), 0), ssize_t(nested.size()));
            EXPECT_TRUE(RunUntil(loop, [&] { return otherGot.size() >= nested.size(); }));
            EXPECT_EQ(std::string(static_cast<const char*>(buf), len), before);
            break;
        case TInRead::Destroy: sock.reset(); break;
        case TInRead::Disconnect: sock->Disconnect(); break;
        // Host and Port still name the listener, so this starts a new connection there while the
        // handler of the old one's read is running.
        case TInRead::Reopen: sock->Open(); break;
        // Nothing in the test catches this, yet the test goes on to a further read: the exception
        // must be stopped below RunUntil, and the area given back on that path too.
        case TInRead::Throw: throw std::runtime_error("a handler that throws");
        }
    };
    ASSERT_EQ(send(peer.Fd, outer.data(), outer.size(), 0), ssize_t(outer.size()));
    ASSERT_TRUE(RunUntil(loop, [&] { return !reads.empty(); }));
    EXPECT_GT(reads[0], 1023u);
    if (GetParam() == TInRead::NestedLoop) {
        EXPECT_EQ(otherGot, nested);
        // While the large area is in use, the nested reads are held to 1,023 bytes, so the 5,000
        // bytes need at least five of them.
        for (uint32_t len : otherReads) EXPECT_LE(len, 1023u);
    }

    // The nested case has left its own lengths and bytes here. Cleared, otherReads[0] is the first
    // read made after the outer handler has ended.
    otherReads.clear();
    otherGot.clear();
    ASSERT_EQ(send(otherPeer.Fd, outer.data(), outer.size(), 0), ssize_t(outer.size()));
    ASSERT_TRUE(RunUntil(loop, [&] { return otherGot.size() >= outer.size(); }));
    EXPECT_EQ(otherGot, outer);
    EXPECT_GT(otherReads[0], 1023u);
}

INSTANTIATE_TEST_SUITE_P(Handlers, ClientSocketReadAreaTest,
                         ::testing::Values(TInRead::NestedLoop, TInRead::Destroy,
                                           TInRead::Disconnect, TInRead::Reopen,
                                           TInRead::Throw),
                         InReadName);

} // namespace
} // namespace zorvel
