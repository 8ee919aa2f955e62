// SPDX-License-Identifier: MIT
/// @file
/// A repeating timer component that ticks on the event loop.
#pragma once

#include <cstdint>
#include <memory>

#include "zorvel/platform/Classes.h"
#include "zorvel/platform/EventLoop.h"
#include "zorvel/platform/Export.h"

namespace zorvel {

/// Ticks every Interval milliseconds while Enabled is true, Interval is not 0
/// and OnTimer is assigned. Changing any of the three restarts the period;
/// setting Enabled or Interval to the value it has already changes nothing.
class ZORVEL_API TMyTimer : public TObject {
public:
    /// A timer on loop: enabled, with an Interval of 1000 ms, ticking once
    /// OnTimer is assigned.
    explicit TMyTimer(TEventLoop& loop = TEventLoop::Main());
    /// Stops the timer; no tick arrives afterwards.
    ~TMyTimer() override;
    TMyTimer(const TMyTimer&) = delete;
    TMyTimer& operator=(const TMyTimer&) = delete;

    /// The period in milliseconds; 0 stops the ticks.
    ///@{
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t Value);
    ///@}
    /// Whether the timer may tick.
    ///@{
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    ///@}
    /// The handler of each tick, with the timer as Sender; it may change the
    /// timer or destroy it.
    ///@{
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent Value);
    ///@}
    /// Whether a period is running on the loop right now.
    bool Running() const { return FTimerId != 0; }

protected:
    /// One tick: raises OnTimer with the timer as Sender. An exception from
    /// the handler is dropped, so a faulty handler cannot stop the program.
    virtual void Tick();

private:
    void UpdateTimer();

    uint32_t FInterval = 1000;
    bool FEnabled = true;
    TNotifyEvent FOnTimer;
    TTimerId FTimerId = 0;
    std::unique_ptr<TNotifySink> FWindow;
};

} // namespace zorvel
