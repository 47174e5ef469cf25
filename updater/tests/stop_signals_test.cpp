// The orderly stop of the updater's programs, driven by real signals to
// this process (each test runs in a process of its own).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "updater/console/stop_signals.h"

namespace {

// Takes `sig` if it is pending for this process; true if it was.
bool TakePending(int sig) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  const timespec now{0, 0};
  return sigtimedwait(&one, nullptr, &now) == sig;
}

// A dying front end's threads hand an orphaned worker on one by one, and the
// kernel sends the parent-death signal at each step: however many come, they
// ask for the orderly stop only. A real signal after them still ends at once.
TEST(StopSignals, ParentGoneSignalsNeverCountAsTheSecond) {
  std::atomic<int> at_once{0};
  {
    updater::StopSignals signals([&] { ++at_once; }, true);
    ASSERT_EQ(::kill(::getpid(), updater::kParentGoneSignal), 0);
    ASSERT_TRUE(signals.stop().Wait(10000));
    EXPECT_EQ(signals.signal(), updater::kParentGoneSignal);
    ASSERT_EQ(::kill(::getpid(), updater::kParentGoneSignal), 0);
    ASSERT_EQ(::kill(::getpid(), updater::kParentGoneSignal), 0);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(signals.urgent().Wait(10000));
    // The watcher took the SIGTERM itself: it was the second signal, not a
    // left-over after a parent-death signal was taken for one.
    EXPECT_FALSE(TakePending(SIGTERM));
  }
  EXPECT_EQ(at_once.load(), 1);
}

// Without following a parent (a front end, Firmlift), the first two stop
// signals are the stop (its hook runs once) and the urgent end.
TEST(StopSignals, SecondStopSignalEndsAtOnce) {
  std::atomic<int> at_once{0};
  std::atomic<int> on_stop{0};
  {
    updater::StopSignals signals([&] { ++at_once; }, false, [&] { ++on_stop; });
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_TRUE(signals.stop().Wait(10000));
    EXPECT_EQ(signals.signal(), SIGINT);
    EXPECT_FALSE(signals.urgent().IsSet());
    ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
    ASSERT_TRUE(signals.urgent().Wait(10000));
  }
  // Counted once the watcher has ended: it sets urgent() before the hook.
  EXPECT_EQ(at_once.load(), 1);
  EXPECT_EQ(on_stop.load(), 1);
}

}  // namespace
