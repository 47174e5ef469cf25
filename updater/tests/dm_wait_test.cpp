// The one wait on the download manager's status: it ends with the
// operation, at its deadline or at the caller's stop, and asks a running
// operation to stop in the latter two cases.
#include "updater/binding/dm_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>

namespace {

using burnsuite::DmWaitEnd;
using burnsuite::WaitForDm;

// A status export that answers "running" a given number of times, then `final`.
std::atomic<int> g_running_left{0};
std::atomic<int32_t> g_final{rc::kSuccessful};
std::atomic<int> g_stop_calls{0};
int32_t Status() { return g_running_left.fetch_sub(1) > 0 ? rc::kThreadRunning : g_final.load(); }
int32_t StopOperation() {
  ++g_stop_calls;
  return rc::kSuccessful;
}

class DmWait : public ::testing::Test {
 protected:
  void SetUp() override {
    g_running_left = 0;
    g_final = rc::kSuccessful;
    g_stop_calls = 0;
  }
  static constexpr burnsuite::DmWaitLimits kFast{std::chrono::milliseconds(1), std::chrono::minutes(10)};
};

TEST_F(DmWait, EndsWithTheOperationAndReportsEveryRunningRound) {
  struct Case {
    int running;
    int32_t final;
  } cases[] = {{0, rc::kSuccessful}, {3, rc::kSuccessful}, {2, rc::kChecksumError}};
  for (const Case& c : cases) {
    SetUp();
    g_running_left = c.running;
    g_final = c.final;
    int rounds = 0;
    const burnsuite::DmWaitResult r = WaitForDm(&Status, &StopOperation, kFast, {}, [&] { ++rounds; });
    EXPECT_EQ(r.end, DmWaitEnd::kEnded);
    EXPECT_EQ(r.code, ReturnCodeFromRaw(c.final));
    EXPECT_EQ(r.ok(), c.final == rc::kSuccessful);
    EXPECT_EQ(rounds, c.running);
    EXPECT_EQ(g_stop_calls, 0);
  }
}

TEST_F(DmWait, AWorkerThatNeverEndsMeetsTheDeadline) {
  g_running_left = 1 << 30;
  const burnsuite::DmWaitResult r =
      WaitForDm(&Status, &StopOperation, {std::chrono::milliseconds(1), std::chrono::milliseconds(20)});
  EXPECT_EQ(r.end, DmWaitEnd::kDeadline);
  EXPECT_EQ(r.code, ReturnCode::kTimeOut);
  EXPECT_EQ(g_stop_calls, 1);
}

TEST_F(DmWait, TheStopEndsTheWaitFromTheRoundOrFromAnotherThread) {
  g_running_left = 1 << 30;
  std::stop_source stop;
  int rounds = 0;
  burnsuite::DmWaitResult r = WaitForDm(&Status, &StopOperation, kFast, stop.get_token(), [&] {
    if (++rounds == 3) stop.request_stop();
  });
  EXPECT_EQ(r.end, DmWaitEnd::kStopped);
  EXPECT_EQ(rounds, 3);
  EXPECT_EQ(g_stop_calls, 1);

  // A long pause does not delay the stop: the deadline is far, only the stop can end it.
  std::stop_source other;
  std::promise<void> waiting;
  std::thread stopper([&, started = waiting.get_future()] {
    started.wait();
    other.request_stop();
  });
  bool first = true;
  r = WaitForDm(&Status, nullptr, {std::chrono::hours(1), std::chrono::hours(2)}, other.get_token(), [&] {
    if (std::exchange(first, false)) waiting.set_value();
  });
  stopper.join();
  EXPECT_EQ(r.end, DmWaitEnd::kStopped);
  EXPECT_EQ(r.code, ReturnCode::kFailed);
}

}  // namespace
