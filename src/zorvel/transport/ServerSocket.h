// SPDX-License-Identifier: MIT
/// @file
/// The listening socket: it accepts incoming TCP connections without blocking
/// and hands each one, as a ready TMySock, to its owner.
#pragma once

#include <cstdint>
#include <memory>

#include "zorvel/platform/Classes.h"
#include "zorvel/platform/EventLoop.h"
#include "zorvel/platform/Raise.h"
#include "zorvel/platform/Export.h"
#include "zorvel/protocol/Types.h"
#include "zorvel/transport/ProxySocket.h"

namespace zorvel {

/// A connection was accepted; the handler owns Sock from then on.
using TOnAccept = TEvent<void(TObject* Sender, std::unique_ptr<TMySock> Sock)>;

/// A listening TCP socket (the direct connections' listener).
///
/// Failures to listen are shown to the user in message boxes captioned
/// "Error" (through ShowMessageBox). A failed accept is reported through
/// OnError as well, and one that failed for want of descriptors or memory
/// (EMFILE, ENFILE, ENOBUFS, ENOMEM) pauses the listener for AcceptPauseMs:
/// the waiting connection would fail again at once, and the loop would spin on
/// it. Each pause is reported once through OnError; only the first of a run of
/// pauses, until an accept succeeds, shows a box, and never while a box of this
/// listener is open.
class ZORVEL_API TSrvSock : public TObject {
public:
    /// How long an accept that failed for want of resources pauses the listener.
    static constexpr uint32_t AcceptPauseMs = 1000;

    /// A listener on loop, not listening yet.
    explicit TSrvSock(TEventLoop& loop = TEventLoop::Main());
    /// Stops listening, without any event.
    ~TSrvSock() override;
    TSrvSock(const TSrvSock&) = delete;
    TSrvSock& operator=(const TSrvSock&) = delete;

    /// Starts listening on APort on every local address; 0 lets the system
    /// choose, and Port then tells which port it chose. A listener already
    /// listening stops first. False, with a box saying why, when it cannot.
    bool Listen(uint16_t APort);
    /// False if it was not listening. Port keeps its value.
    bool StopListening();
    /// Whether a Listen succeeded and no StopListening followed.
    bool Listening() const { return FSocket != -1; }
    /// Not watching its socket until the pause after a failed accept ends.
    bool Paused() const { return FPauseTimer != 0; }
    /// The loop the listener runs on.
    TEventLoop& Loop() const { return FWindow->Loop(); }

    uint16_t Port = 0;  ///< 0 until a Listen succeeds
    TOnAccept OnAccept; ///< a connection was accepted (see TOnAccept); may destroy this listener
    TOnError OnError;   ///< an accept failed: ERR_SOCKET and why; may destroy this listener

protected:
    /// Takes the next waiting connection: accept4, or what a test puts in its
    /// place to make it fail.
    virtual int AcceptSocket(int Listener);

private:
    void HandleNotify(const TNotifyMsg& msg);
    void HandleAccept(uint32_t error);
    /// Closes the half-made listening socket and shows why.
    bool FailListen(const char* msg);
    /// Stops watching the socket until the pause's timer fires.
    void Pause();
    void Resume();
    /// OnError, then the box if asked and none of ours is open; false when
    /// this listener did not survive.
    bool Report(const char* text, bool box);

    std::unique_ptr<TNotifySink> FWindow;
    int FSocket = -1;
    TTimerId FPauseTimer = 0;
    bool FRunShown = false; ///< this run of failed accepts has shown its box
    bool FInBox = false;
    TLiveFlag FAlive = TLiveFlag::Make();
};

} // namespace zorvel
