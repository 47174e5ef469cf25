#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ticks.h"

namespace {

TEST(Event, ManualResetStaysSetUntilReset) {
  plat::Event e(true, false);
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.IsSet());
  e.Reset();
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.Wait(10));
}

TEST(Event, AutoResetIsTakenByOneWait) {
  plat::Event e(false, true);
  EXPECT_TRUE(e.IsSet());  // looking does not reset it
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.Wait(10));
  e.Set();
  e.Set();  // two sets before a wait still count once
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
  for (bool manual : {true, false}) {
    plat::Event e(manual, false);
    // Taken before the setter exists, so a busy machine cannot shorten it.
    const uint32_t start = plat::GetTickCount();
    std::thread setter([&] {
      plat::Sleep(50);
      e.Set();
    });
    EXPECT_TRUE(e.Wait(-1)) << "manual=" << manual;
    EXPECT_GE(plat::TicksSince(start), 40u);
    setter.join();
  }
}

TEST(Event, AutoResetWakesExactlyOneOfTwoWaiters) {
  plat::Event e(false, false);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    if (e.Wait(800)) ++woken;
  };
  std::thread a(waiter), b(waiter);
  plat::Sleep(50);
  e.Set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(Ticks, SleepWaitsAtLeastAsLongAsAsked) {
  const uint32_t start = plat::GetTickCount();
  plat::Sleep(30);
  const uint32_t elapsed = plat::TicksSince(start);
  EXPECT_GE(elapsed, 29u);  // clock granularity may cost a millisecond
  EXPECT_LT(elapsed, 5000u);
}

}  // namespace
