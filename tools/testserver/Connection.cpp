// SPDX-License-Identifier: MIT
#include "Connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "zorvel/transport/NetUtils.h"

namespace zorvel::testserver {

namespace {
// How long a half-closed connection waits for the client to close it.
constexpr uint32_t LingerMs = 2000;
// Posted to itself when a send fails: see Fail.
constexpr uint32_t SendFailedNotify = WM_USER + 1;
// Posted to itself when output is queued and no owner sends it: everything
// queued during one round of the loop goes out in one send.
constexpr uint32_t FlushNotify = WM_USER + 2;
} // namespace

// Carries FLAP packets over one client socket, plain or through a TLS session, driven by
// notifications from the event loop. Incoming bytes are decrypted if needed, gathered in FIn and
// cut into packets for OnPacket. Outgoing packets collect in FOut and leave together when the
// owner or a posted notification calls SendQueued; with TLS they pass through FRaw as records. A
// connection ends at once through Close, after its last output through CloseAfterSend, or one loop
// round later through Fail.
TConnection::TConnection(TEventLoop& loop, int fd, uint32_t id, std::string peer, uint16_t firstSeq)
    : FLoop(loop), FSink(loop, [this](const TNotifyMsg& m) { Notify(m); }), FFd(fd), FId(id),
      FPeer(std::move(peer)), FOutSeq(firstSeq) {}

// Close sets FFd to -1, so the socket is not closed twice. Destroying an open connection closes it
// without calling OnClosed.
TConnection::~TConnection() {
    if (FFd >= 0) {
        FLoop.Unselect(FFd);
        ::close(FFd);
    }
}

bool TConnection::Start() {
    return FLoop.Select(FFd, FD_READ | FD_WRITE | FD_CLOSE, FSink, SocketNotify);
}

void TConnection::Notify(const TNotifyMsg& msg) {
    // Notifications posted before the close may still arrive after it.
    if (FClosed) return;
    // The linger timer and a failed send both end here; CloseAfterSend or Fail has already stored
    // the reason.
    if (msg.Code == TimerNotify || msg.Code == SendFailedNotify) {
        Close(FCloseReason);
        return;
    }
    if (msg.Code == FlushNotify) {
        SendQueued();
        return;
    }
    if (msg.Code != SocketNotify) return;
    switch (SelectEvent(msg.LParam)) {
    case FD_READ: ReadSome(); break;
    case FD_WRITE: Flush(); break;
    // While lingering, the client's close is the expected answer, so the reason given to
    // CloseAfterSend is reported.
    case FD_CLOSE: Close(FLingering ? FCloseReason : "closed by client"); break;
    default: break;
    }
}

void TConnection::ReadSome() {
    char chunk[16384];
    ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
    if (n < 0) {
        // Nothing to read now is no error; a later read event tries again.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        Close("socket error");
        return;
    }
    if (n == 0) {
        Close(FLingering ? FCloseReason : "closed by client");
        return;
    }
    if (FTls) {
        FeedTLS(std::string_view(chunk, static_cast<size_t>(n)));
        return;
    }
    Feed(std::string_view(chunk, static_cast<size_t>(n)));
}

void TConnection::FeedTLS(std::string_view bytes) {
    FTls->Feed(bytes.data(), bytes.size());
    if (FTls->State() == TTlsSession::TState::Failed) {
        // The alert still goes, if the socket takes it.
        FTls->TakeOutput(FRaw);
        Close(FTls->Error());
        return;
    }
    char plain[16384];
    for (;;) {
        const size_t n = FTls->ReadPlain(plain, sizeof plain);
        if (n == 0) break;
        Feed(std::string_view(plain, n));
        // A packet handler may have closed the connection, and the remaining plain bytes must then
        // not be handled.
        if (FClosed) return;
    }
    // Checked after the reads, so packets sent just before the client's TLS close are still
    // handled.
    if (FTls->State() == TTlsSession::TState::Closed) {
        Close("closed by client");
        return;
    }
    // Reading can itself fail the session, when a record does not decrypt.
    if (FTls->State() == TTlsSession::TState::Failed) {
        Close(FTls->Error());
        return;
    }
    // The handshake's answers, and what waited for its end.
    FlushTLS();
}

void TConnection::EncryptQueued() {
    // Until the handshake is done the packets wait in FOut; FeedTLS flushes again after each
    // input, which sends them once the session is open.
    if (FTls->State() != TTlsSession::TState::Open || FOutPos >= FOut.size()) return;
    FTls->WritePlain(FOut.data() + FOutPos, FOut.size() - FOutPos);
    FOut.clear();
    FOutPos = 0;
}

void TConnection::FlushTLS() {
    if (FClosed || FFailed) return;
    EncryptQueued();
    FTls->TakeOutput(FRaw);
    // Resumes at FRawPos, since the socket may have taken only part of the records last time.
    while (FRawPos < FRaw.size()) {
        ssize_t n = ::send(FFd, FRaw.data() + FRawPos, FRaw.size() - FRawPos, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                FLoop.ReenableWrite(FFd);
                return;
            }
            Fail("socket error");
            return;
        }
        FRawPos += static_cast<size_t>(n);
    }
    FRaw.clear();
    FRawPos = 0;
    // FOut must be empty too: during the handshake it can still hold packets that have not been
    // encrypted, and a half-close would cut them off.
    if (FClosing && FOut.empty() && !FLingering) {
        FLingering = true;
        ::shutdown(FFd, SHUT_WR);
        FLingerTimer = FLoop.SetTimer(FSink, LingerMs);
    }
}

void TConnection::Feed(std::string_view bytes) {
    if (FClosed || FClosing) return; // what arrives after the server's last word is dropped
    FIn.append(bytes);
    Frame();
}

void TConnection::Frame() {
    size_t pos = 0;
    // Six bytes are the header. For 2A 01 00 00 00 04 the channel is 1, the sequence 0 and the
    // data length 4, so the packet takes 10 bytes.
    while (!FClosed && !FClosing && FIn.size() - pos >= 6) {
        const auto* h = reinterpret_cast<const uint8_t*>(FIn.data() + pos);
        if (h[0] != 0x2A) {
            Close("malformed packet");
            return;
        }
        size_t len = size_t{h[4]} << 8 | h[5];
        // An incomplete packet stays in FIn until more bytes arrive.
        if (FIn.size() - pos < 6 + len) break;
        uint8_t channel = h[1];
        uint16_t seq = static_cast<uint16_t>(h[2] << 8 | h[3]);
        // Handlers only queue output and never touch FIn, so the view stays
        // valid while the packet is handled.
        std::string_view data(FIn.data() + pos + 6, len);
        pos += 6 + len;
        // Called before the sequence check, so an observer also sees the packet that ends the
        // connection.
        if (OnReceived) OnReceived(*this, channel, seq, data);
        // The first packet may have any number. The cast makes 0 follow 65535.
        if (FHaveSeq && seq != static_cast<uint16_t>(FLastSeq + 1)) {
            Close("sequence " + std::to_string(seq) + " after " + std::to_string(FLastSeq));
            return;
        }
        FHaveSeq = true;
        FLastSeq = seq;
        if (OnPacket) OnPacket(*this, channel, data);
    }
    // Removes all handled packets in one go instead of moving the rest of the buffer after each.
    if (!FClosed) FIn.erase(0, pos);
}

void TConnection::Fail(const std::string& reason) {
    // A sender holds references into the session this connection serves, so
    // the close (and with it the session's end) waits for the next round.
    if (FFailed) return;
    // Stops further packets and sends during the round that is left until the close.
    FFailed = true;
    FOut.clear();
    FOutPos = 0;
    FCloseReason = reason;
    FLoop.Post(FSink, SendFailedNotify, 0, 0);
}

void TConnection::SendFLAP(uint8_t channel, std::string_view data) {
    if (FClosed || FClosing || FFailed) return;
    if (data.size() > MaxFLAPData) data = data.substr(0, MaxFLAPData);
    uint16_t seq = FOutSeq++;
    if (OnSent) OnSent(*this, channel, seq, data);
    FOut.push_back('\x2A');
    FOut.push_back(static_cast<char>(channel));
    FOut.push_back(static_cast<char>(seq >> 8));
    FOut.push_back(static_cast<char>(seq));
    FOut.push_back(static_cast<char>(data.size() >> 8));
    FOut.push_back(static_cast<char>(data.size()));
    FOut.append(data);
    // Counts only what is unsent: 5000 bytes in FOut with 1000 sent, and 300 in FRaw with 100
    // sent, make 4200.
    if (FOut.size() - FOutPos + FRaw.size() - FRawPos > MaxQueued) {
        Fail("client does not read");
        return;
    }
    // The flag stays set until SendQueued, so many packets in one round cause one call or one
    // posted notification.
    if (!FSendPending) {
        FSendPending = true;
        if (OnQueued)
            OnQueued(*this);
        else
            FLoop.Post(FSink, FlushNotify, 0, 0);
    }
}

void TConnection::SendQueued() {
    // Makes the call harmless when nothing was queued since the last one.
    if (!FSendPending) return;
    FSendPending = false;
    Flush();
}

void TConnection::SendSNAC(uint16_t family, uint16_t subtype, uint16_t flags, uint32_t reqId,
                           std::string_view body) {
    std::string data;
    data.reserve(10 + body.size());
    const uint32_t fields[] = {family, subtype, flags};
    for (uint32_t f : fields) {
        data.push_back(static_cast<char>(f >> 8));
        data.push_back(static_cast<char>(f));
    }
    // The request id goes highest byte first, which completes the 10-byte header: three fields of
    // two bytes and this one of four.
    for (int i = 3; i >= 0; --i) data.push_back(static_cast<char>(reqId >> (8 * i)));
    data.append(body);
    SendFLAP(2, data);
}

void TConnection::Flush() {
    if (FTls) {
        FlushTLS();
        return;
    }
    while (!FClosed && !FFailed && FOutPos < FOut.size()) {
        ssize_t n = ::send(FFd, FOut.data() + FOutPos, FOut.size() - FOutPos, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The sent front goes once it outweighs what is left.
                if (FOutPos > FOut.size() - FOutPos) {
                    FOut.erase(0, FOutPos);
                    FOutPos = 0;
                }
                FLoop.ReenableWrite(FFd);
                return;
            }
            Fail("socket error");
            return;
        }
        FOutPos += static_cast<size_t>(n);
    }
    if (FOutPos == FOut.size()) {
        FOut.clear();
        FOutPos = 0;
    }
    // Shuts down only the sending side: the client gets everything and then the end of the stream,
    // and has until the timer to close its own side.
    if (!FClosed && !FFailed && FClosing && FOut.empty() && !FLingering) {
        FLingering = true;
        ::shutdown(FFd, SHUT_WR);
        FLingerTimer = FLoop.SetTimer(FSink, LingerMs);
    }
}

void TConnection::CloseAfterSend(const std::string& reason) {
    if (FClosed || FClosing) return;
    // Set before the flush, which half-closes only when it sees the flag. If the socket is full
    // now, a later write event runs Flush again and finishes the job.
    FClosing = true;
    FCloseReason = reason;
    Flush();
}

void TConnection::Close(const std::string& reason) {
    if (FClosed) return;
    // Set first, so a Close called again from within OnClosed returns at once.
    FClosed = true;
    // What was queued in this round still goes if the socket takes it now.
    if (FTls && !FFailed) {
        EncryptQueued();
        FTls->TakeOutput(FRaw);
        if (FRawPos < FRaw.size()) {
            // One attempt without waiting; what the socket does not take is lost.
            [[maybe_unused]] ssize_t n = ::send(FFd, FRaw.data() + FRawPos,
                                                FRaw.size() - FRawPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    } else if (!FFailed && FOutPos < FOut.size()) {
        [[maybe_unused]] ssize_t n = ::send(FFd, FOut.data() + FOutPos, FOut.size() - FOutPos,
                                            MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (FLingerTimer) FLoop.KillTimer(FLingerTimer);
    // Must come before the close, since the system may give the same descriptor number to the next
    // socket.
    FLoop.Unselect(FFd);
    ::close(FFd);
    FFd = -1;
    // The handler must not destroy the connection here: Frame and FeedTLS still read its members
    // after Close returns.
    if (OnClosed) OnClosed(*this, reason);
}

} // namespace zorvel::testserver
