// The listening socket: it accepts incoming TCP connections without blocking
// and hands each one, as a ready TMySock, to its owner.
#pragma once

#include <cstdint>
#include <memory>

#include "zorvel/platform/Classes.h"
#include "zorvel/platform/EventLoop.h"
#include "zorvel/platform/Export.h"
#include "zorvel/transport/ProxySocket.h"

namespace zorvel {

// A connection was accepted; the handler owns Sock from then on.
using TOnAccept = TEvent<void(TObject* Sender, std::unique_ptr<TMySock> Sock)>;

// Failures are shown to the user in message boxes captioned "Error" (through
// ShowMessageBox) rather than reported through events.
class ZORVEL_API TSrvSock : public TObject {
public:
    explicit TSrvSock(TEventLoop& loop = TEventLoop::Main());
    ~TSrvSock() override;
    TSrvSock(const TSrvSock&) = delete;
    TSrvSock& operator=(const TSrvSock&) = delete;

    // Starts listening on APort on every local address; 0 lets the system
    // choose, and Port then tells which port it chose.
    bool Listen(uint16_t APort);
    // False if it was not listening. Port keeps its value.
    bool StopListening();
    bool Listening() const { return FSocket != -1; }
    TEventLoop& Loop() const { return FWindow->Loop(); }

    uint16_t Port = 0;  // 0 until a Listen succeeds
    TOnAccept OnAccept; // may destroy this listener

private:
    void HandleNotify(const TNotifyMsg& msg);
    void HandleAccept(uint32_t error);
    // Closes the half-made listening socket and shows why.
    bool FailListen(const char* msg);

    std::unique_ptr<TNotifySink> FWindow;
    int FSocket = -1;
};

} // namespace zorvel
