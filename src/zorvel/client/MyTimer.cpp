// SPDX-License-Identifier: MIT
#include "zorvel/client/MyTimer.h"

namespace zorvel {

TMyTimer::TMyTimer(TEventLoop& loop)
    : FWindow(std::make_unique<TNotifySink>(loop, [this](const TNotifyMsg& m) {
          // The id check drops a tick still queued from a timer that UpdateTimer has stopped:
          // FTimerId is then 0 and no longer matches.
          if (m.Code == TimerNotify && m.WParam == FTimerId) Tick();
      })) {}

TMyTimer::~TMyTimer() {
    if (FTimerId != 0) FWindow->Loop().KillTimer(FTimerId);
}

void TMyTimer::SetInterval(uint32_t Value) {
    if (Value == FInterval) return;
    FInterval = Value;
    UpdateTimer();
}

void TMyTimer::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    UpdateTimer();
}

void TMyTimer::SetOnTimer(TNotifyEvent Value) {
    FOnTimer = std::move(Value);
    UpdateTimer();
}

void TMyTimer::UpdateTimer() {
    TEventLoop& loop = FWindow->Loop();
    // The old timer is killed before a new one starts, so one object never has two running. If a
    // condition below fails, the id stays 0 and Running returns false.
    if (FTimerId != 0) loop.KillTimer(FTimerId);
    FTimerId = 0;
    if (FInterval != 0 && FEnabled && FOnTimer) FTimerId = loop.SetTimer(*FWindow, FInterval);
}

void TMyTimer::Tick() {
    if (!FOnTimer) return;
    // The call holds the handler, which may free this timer and the event with it.
    try {
        FOnTimer(this);
    } catch (...) {
    }
}

} // namespace zorvel
