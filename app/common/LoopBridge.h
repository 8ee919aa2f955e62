// SPDX-License-Identifier: MIT
// Runs the library's event loop inside Qt's: its descriptor is watched by a
// QSocketNotifier and its next timer by a single-shot QTimer, and both call
// RunOnce(0). Nothing polls, so an idle program sleeps until a packet or one
// of its own timers is due; a modal Qt dialog keeps the network running.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>

#include "zorvel/platform/EventLoop.h"

namespace zorvel::app {

class TQtLoopBridge : public QObject {
public:
    explicit TQtLoopBridge(TEventLoop& Loop, QObject* Parent = nullptr);
    TQtLoopBridge(const TQtLoopBridge&) = delete;
    TQtLoopBridge& operator=(const TQtLoopBridge&) = delete;

    // How often the library's loop was run, for the idle benchmark.
    uint64_t Runs() const { return FRuns; }

private:
    void Run();
    // Sets the QTimer to the library's next deadline; called whenever Qt is
    // about to sleep, since any handler may have set or killed a timer.
    void Schedule();

    TEventLoop& FLoop;
    QSocketNotifier FNotifier;
    QTimer FTimer;
    uint64_t FDeadline = UINT64_MAX; // when FTimer fires, on the library's clock
    uint64_t FRuns = 0;
};

} // namespace zorvel::app
