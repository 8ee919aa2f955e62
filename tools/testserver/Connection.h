// SPDX-License-Identifier: MIT
// One client connection of the test server: FLAP framing of what arrives,
// the check of the client's sequence numbers, and a send queue.
//
// The connection is never destroyed by its own handlers: Close marks it
// closed at once (no more events), and the server frees it after the current
// notification, so a handler may close from anywhere. Sending only queues:
// what a round of the loop queued goes out at the start of the next, in as
// few sends as the socket allows, and a failed send ends the connection
// in a later round.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zorvel/platform/EventLoop.h"
#include "zorvel/transport/TlsSession.h"

namespace zorvel::testserver {

class TConnection {
public:
    // The largest FLAP data length the 16-bit length field can declare; a
    // packet of any declared length is framed without growing beyond it.
    static constexpr size_t MaxFLAPData = 0xFFFF;
    // Output the client does not read is dropped with the connection past this.
    static constexpr size_t MaxQueued = 4u << 20;

    TConnection(TEventLoop& loop, int fd, uint32_t id, std::string peer, uint16_t firstSeq);
    ~TConnection();
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    bool Start();
    // Speaks TLS from the first byte on (before Start): what the roles send
    // waits for the handshake, and they see only the plain stream.
    void UseTLS(std::unique_ptr<TTlsSession> Session) { FTls = std::move(Session); }
    bool TLS() const { return FTls != nullptr; }

    // Takes bytes as if they had been read from the socket (the reading
    // itself and the fuzz target use it).
    void Feed(std::string_view bytes);

    uint32_t Id() const { return FId; }
    const std::string& Peer() const { return FPeer; }
    bool Closed() const { return FClosed; }

    void SendFLAP(uint8_t channel, std::string_view data);
    void SendSNAC(uint16_t family, uint16_t subtype, uint16_t flags, uint32_t reqId,
                  std::string_view body);
    // Ends the connection at once; of the queued output, only what the
    // socket takes at once still goes.
    void Close(const std::string& reason);
    // Sends what is queued, then half-closes and waits (briefly) for the
    // client to close, so the last packet is not lost to a reset.
    void CloseAfterSend(const std::string& reason);

    // Raised for every complete packet, in order, after OnReceived.
    std::function<void(TConnection&, uint8_t channel, std::string_view data)> OnPacket;
    // Raised for every complete packet before the sequence check (the log).
    std::function<void(TConnection&, uint8_t channel, uint16_t seq, std::string_view data)>
        OnReceived;
    // Raised for every packet queued for sending (the optional sent log).
    std::function<void(TConnection&, uint8_t channel, uint16_t seq, std::string_view data)> OnSent;
    // Raised once when the connection ends, whatever the cause.
    std::function<void(TConnection&, const std::string& reason)> OnClosed;
    // Raised at the first packet queued since the last SendQueued: the owner
    // then calls SendQueued once the round's handlers are done, so a round's
    // output leaves in one send before the loop waits again. Without it the
    // connection posts itself that send, which costs the loop a pass more.
    std::function<void(TConnection&)> OnQueued;
    void SendQueued();

    // What the server knows of the client, for its log lines.
    std::string Role;
    uint32_t UIN = 0;
    uint32_t Registrations = 0; // new UINs given out on this connection
    uint32_t PeerIP = 0; // IPv4, host order
    uint32_t LocalIP = 0x7F000001; // the address it reached us by, host order
    // Its first packet was the one its role expects.
    bool Greeted = false;
    // The client has finished its login: the connection may live on.
    bool LoginDone = false;

private:
    void Notify(const TNotifyMsg& msg);
    void ReadSome();
    void Frame();
    void Flush();
    void Fail(const std::string& reason);
    // The TLS forms of reading and of Flush.
    void FeedTLS(std::string_view bytes);
    void FlushTLS();
    // Moves what the roles queued into the session, once it is open.
    void EncryptQueued();

    TEventLoop& FLoop;
    TNotifySink FSink;
    int FFd;
    uint32_t FId;
    std::string FPeer;
    uint16_t FOutSeq;
    bool FHaveSeq = false;
    uint16_t FLastSeq = 0;
    std::string FIn;
    // Output from FOutPos on is still to be sent; what went out before it is
    // dropped only when the rest is small, so a partial send costs no copy.
    std::string FOut;
    size_t FOutPos = 0;
    bool FClosed = false;
    bool FClosing = false;   // CloseAfterSend: no more packets are taken
    bool FLingering = false; // output sent and half-closed: waiting for the client's close
    bool FFailed = false;    // a send failed: the close is on its way
    bool FSendPending = false; // OnQueued raised or the send posted
    std::string FCloseReason;
    TTimerId FLingerTimer = 0;
    std::unique_ptr<TTlsSession> FTls;
    // With TLS: the records to send, from FRawPos on.
    std::string FRaw;
    size_t FRawPos = 0;
};

} // namespace zorvel::testserver
