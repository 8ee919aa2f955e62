// SPDX-License-Identifier: MIT
#include "LoopBridge.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace zorvel::app {

TQtLoopBridge::TQtLoopBridge(TEventLoop& Loop, QObject* Parent)
    : QObject(Parent), FLoop(Loop), FNotifier(Loop.Fd(), QSocketNotifier::Read) {
    FTimer.setSingleShot(true);
    // Coarse timers may fire early, which would only wake us to find nothing due.
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FNotifier, &QSocketNotifier::activated, this, [this] { Run(); });
    connect(&FTimer, &QTimer::timeout, this, [this] {
        // The single shot is spent; UINT64_MAX stands for no deadline pending until Schedule sets
        // the next.
        FDeadline = UINT64_MAX;
        Run();
    });
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { Schedule(); });
    // Covers timers that were set on the library's loop before this bridge existed.
    Schedule();
}

void TQtLoopBridge::Run() {
    ++FRuns;
    FLoop.RunOnce(0);
    Schedule();
}

void TQtLoopBridge::Schedule() {
    const int ms = FLoop.NextTimeoutMs();
    if (ms < 0) {
        FTimer.stop();
        FDeadline = UINT64_MAX;
        return;
    }
    // The time left shrinks on each call but the absolute deadline stays put: 500 ms at 1000 and
    // 300 ms at 1200 both give 1500, so the running timer is left alone.
    const uint64_t deadline = FLoop.Clock().NowMs() + static_cast<uint64_t>(ms);
    if (FTimer.isActive() && deadline == FDeadline) return;
    FDeadline = deadline;
    FTimer.start(ms);
}

} // namespace zorvel::app
