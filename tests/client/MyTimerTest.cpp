// SPDX-License-Identifier: MIT
// The client's repeating timer on the manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "TestSupport.h"
#include "zorvel/client/MyTimer.h"

namespace zorvel {
namespace {

// A fixture timer whose handler checks its sender, counts the tick and then runs OnTick. The count
// goes up before OnTick runs, so a tick that throws or destroys the timer still counts, and
// nothing here touches the timer after OnTick.
class MyTimerTest : public ::testing::Test {
protected:
    MyTimerTest() {
        Timer->SetOnTimer([this](TObject* sender) {
            EXPECT_EQ(sender, Timer.get());
            ++Ticks;
            if (OnTick) OnTick();
        });
    }
    // Advances the clock by ms in steps of step and runs what fell due.
    void Pass(uint64_t ms, uint64_t step = 100) {
        // Drains the loop after every step, so ticks run close to their due time. Time is rounded
        // up to whole steps: Pass(250) advances 300 ms.
        for (uint64_t t = 0; t < ms; t += step) {
            Clock.Advance(step);
            test::Drain(Loop);
        }
    }

    // Declaration order matters: the loop takes the clock and the timer takes the loop, so
    // destruction in reverse order removes the timer first.
    TManualClock Clock;
    TEventLoop Loop{&Clock};
    std::unique_ptr<TMyTimer> Timer = std::make_unique<TMyTimer>(Loop);
    int Ticks = 0;
    std::function<void()> OnTick;
};

TEST_F(MyTimerTest, TicksEveryIntervalFromCreationUntilDisabled) {
    EXPECT_EQ(Timer->Interval(), 1000u);
    EXPECT_TRUE(Timer->Enabled());
    Pass(3000);
    EXPECT_EQ(Ticks, 3);
    Timer->SetEnabled(false);
    Pass(3000);
    EXPECT_EQ(Ticks, 3);
}

TEST_F(MyTimerTest, NoHandlerOrIntervalZeroMeansNoTimer) {
    Timer->SetInterval(0);
    EXPECT_FALSE(Timer->Running());
    Timer->SetInterval(500);
    EXPECT_TRUE(Timer->Running());
    Timer->SetOnTimer(nullptr);
    EXPECT_FALSE(Timer->Running());
}

TEST_F(MyTimerTest, ChangingAValueRestartsThePeriodTheSameValueDoesNot) {
    Pass(600);
    Timer->SetInterval(1000); // unchanged: the period goes on
    Pass(400);
    EXPECT_EQ(Ticks, 1);
    // The first tick came at 1000 ms. The change at 1600 ms moves the second from 2000 to 3600.
    Pass(600);
    Timer->SetInterval(2000); // changed: a full new period
    Pass(1900);
    EXPECT_EQ(Ticks, 1);
    Pass(100);
    EXPECT_EQ(Ticks, 2);
}

TEST_F(MyTimerTest, ExceptionFromTheHandlerIsDroppedAndTicksGoOn) {
    OnTick = [] { throw std::runtime_error("handler fault"); };
    Pass(2000);
    EXPECT_EQ(Ticks, 2);
}

TEST_F(MyTimerTest, HandlerMayDestroyTheTimer) {
    OnTick = [this] { Timer.reset(); };
    Pass(3000);
    EXPECT_EQ(Ticks, 1);
}

} // namespace
} // namespace zorvel
