// SPDX-License-Identifier: MIT
#include "zorvel/transport/ServerSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "zorvel/platform/MessageBox.h"
#include "zorvel/transport/NetUtils.h"

namespace zorvel {

namespace {

constexpr int Backlog = 5;

void ShowError(const char* text) {
    ShowMessageBox("Error", text);
}

} // namespace

TSrvSock::TSrvSock(TEventLoop& loop)
    : FWindow(
          std::make_unique<TNotifySink>(loop, [this](const TNotifyMsg& m) { HandleNotify(m); })) {}

TSrvSock::~TSrvSock() {
    *FAlive = false;
    StopListening();
}

bool TSrvSock::Listen(uint16_t APort) {
    // A second Listen would otherwise leak the handle that is listening now.
    StopListening();
    Port = 0;
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSocket == -1) {
        ShowError("Could not create server socket()");
        return false;
    }
    // Lets a port be listened on again while connections of an earlier
    // listener linger in TIME_WAIT. Linux still refuses a port that another
    // socket listens on, so a port in use keeps failing to bind.
    int on = 1;
    setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(APort);
    if (bind(FSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return FailListen("Could not bind server");
    if (listen(FSocket, Backlog) != 0) return FailListen("listen() Error");
    if (!Loop().Select(FSocket, FD_ACCEPT, *FWindow, AcceptNotify))
        return FailListen("WSAAsyncSelect Error");
    socklen_t len = sizeof addr;
    if (APort == 0 && getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        APort = ntohs(addr.sin_port);
    Port = APort;
    return true;
}

bool TSrvSock::FailListen(const char* msg) {
    Loop().Unselect(FSocket);
    close(FSocket);
    FSocket = -1;
    ShowError(msg);
    return false;
}

bool TSrvSock::StopListening() {
    if (FPauseTimer != 0) Loop().KillTimer(FPauseTimer);
    FPauseTimer = 0;
    FRunShown = false;
    if (FSocket == -1) return false;
    Loop().Unselect(FSocket);
    close(FSocket);
    FSocket = -1;
    return true;
}

void TSrvSock::HandleNotify(const TNotifyMsg& msg) {
    if (msg.Code == TimerNotify) {
        if (msg.WParam == FPauseTimer) Resume();
        return;
    }
    if (msg.Code != AcceptNotify) return;
    // A notification queued for a listening socket that is closed by now.
    if (FSocket == -1 || static_cast<int>(msg.WParam) != FSocket || Paused()) return;
    HandleAccept(SelectError(msg.LParam));
}

int TSrvSock::AcceptSocket(int Listener) {
    sockaddr_in peer{}; // received and not used
    socklen_t len = sizeof peer;
    return accept4(Listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
}

void TSrvSock::Pause() {
    Loop().Unselect(FSocket);
    FPauseTimer = Loop().SetTimer(*FWindow, AcceptPauseMs);
}

void TSrvSock::Resume() {
    Loop().KillTimer(FPauseTimer);
    FPauseTimer = 0;
    if (FSocket != -1 && !Loop().Select(FSocket, FD_ACCEPT, *FWindow, AcceptNotify))
        Report("WSAAsyncSelect Error", true);
}

bool TSrvSock::Report(const char* text, bool box) {
    TLiveFlag alive = FAlive;
    if (OnError) {
        TOnError handler = OnError; // may destroy this listener
        handler(this, ERR_SOCKET, std::string(text));
        if (!*alive) return false;
    }
    // The box runs a nested loop: a box of ours opened from inside it would
    // nest again for every failure that it lets happen.
    if (!box || FInBox) return true;
    FInBox = true;
    ShowError(text);
    if (!*alive) return false;
    FInBox = false;
    return true;
}

void TSrvSock::HandleAccept(uint32_t error) {
    if (error != 0) {
        Report("accept() Error", true);
        return;
    }
    int fd = AcceptSocket(FSocket);
    if (fd == -1) {
        const int err = errno;
        // The peer gave up between the notification and the accept: there
        // is nothing to accept and nothing to tell the user.
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) return;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
            Pause();
            const bool first = !FRunShown;
            FRunShown = true;
            Report("accept() Error, invalid socket", first);
            return;
        }
        Report("accept() Error, invalid socket", true);
        return;
    }
    FRunShown = false;
    auto sock = std::make_unique<TMySock>(Loop());
    sock->AttachSocket(fd);
    if (!Loop().Select(fd, FD_READ | FD_WRITE | FD_CLOSE, sock->NotifyTarget(), SocketNotify)) {
        sock->Sock().CloseSocket();
        Report("WSAAsyncSelect Error", true);
        return; // sock is freed here
    }
    if (OnAccept) {
        TOnAccept handler = OnAccept; // the handler may destroy this listener
        handler(this, std::move(sock));
    }
}

} // namespace zorvel
