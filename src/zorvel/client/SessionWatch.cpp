// SPDX-License-Identifier: MIT
// The watch over a logged-in server connection: the keep-alive sent when we
// have been quiet, and the end of a session whose server stopped reading,
// stopped in the middle of a packet or fell silent.
#include <algorithm>

#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/client/detail/ClientRaise.h"
#include "zorvel/protocol/RequestBuilders.h"

namespace zorvel {

void TICQClient::StopWatch() {
    if (FWatchTimer != 0) FLoop.KillTimer(FWatchTimer);
    FWatchTimer = 0;
}

void TICQClient::ArmWatch() {
    ArmWatch(FLoop.Clock().NowMs());
}

void TICQClient::ArmWatch(uint64_t now) {
    if (!FLoggedIn || !FNet.Connected()) {
        StopWatch();
        return;
    }
    // Every limit is at least this long, so a look this often meets each.
    uint64_t due = now + std::min({DrainTimeMs, PacketTimeMs, SilenceTimeMs});
    due = std::min<uint64_t>(due, FNet.LastReceiveMs() + SilenceTimeMs);
    if (FNet.PacketPending()) due = std::min<uint64_t>(due, FNet.PacketStartMs() + PacketTimeMs);
    const TClSock& sock = FNet.Sock();
    if (sock.QueuedBytes() > 0) due = std::min<uint64_t>(due, sock.LastDrainMs() + DrainTimeMs);
    if (KeepAliveInterval != 0)
        due = std::min<uint64_t>(due, FLastSendMs + uint64_t{KeepAliveInterval} * 1000);
    const uint64_t in = due > now ? due - now : 1;
    const auto interval = static_cast<uint32_t>(std::min<uint64_t>(in, UINT32_MAX));
    // The running timer moves (after a tick at the same interval it is
    // already where it should be): no slot freed and taken again each time.
    if (FWatchTimer != 0 && FLoop.ResetTimer(FWatchTimer, interval)) return;
    FWatchTimer = FLoop.SetTimer(FNet.NotifyTarget(), interval);
}

void TICQClient::HandleWatch() {
    if (!FLoggedIn || !FNet.Connected()) {
        StopWatch();
        return;
    }
    const uint64_t now = FLoop.Clock().NowMs();
    const TClSock& sock = FNet.Sock();
    const bool stalled = sock.QueuedBytes() > 0 && now - sock.LastDrainMs() >= DrainTimeMs;
    const bool cut = FNet.PacketPending() && now - FNet.PacketStartMs() >= PacketTimeMs;
    const bool silent = now - FNet.LastReceiveMs() >= SilenceTimeMs;
    if (stalled || cut || silent) {
        StopWatch();
        // The close that follows raises OnConnectionFailed, as any lost
        // connection of a session does.
        if (DoError(ERR_CONNTIMEOUT, "Connection timed out")) CloseConnection();
        return;
    }
    if (KeepAliveInterval != 0 && now - FLastSendMs >= uint64_t{KeepAliveInterval} * 1000) {
        TLiveFlag alive = Alive();
        SendKeepAlive();
        if (!*alive) return;
        // The send read the clock as it went: the time to arm from.
        ArmWatch(std::max(now, FLastSendMs));
        return;
    }
    ArmWatch(now);
}

} // namespace zorvel
