// The operation frame: status, progress and stop around a worker.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cmd/frame/worker.h"
#include "cmd_test_support.h"
#include "iface/return_codes.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/ticks.h"

using namespace hlvcmd;

namespace {

// Runs until the quit message arrives, looking only at its stop checks.
int32_t UntilStopped() {
  for (;;) {
    plat::WaitMessage(-1);
    if (StopRequested()) return rc::kFailed;
  }
}

TEST(Worker, RunningIsVisibleAtOnceAndAStopEndsWithOne) {
  Worker worker;
  worker.progress = 55;
  worker.last_status = 0;
  ThreadInfo info{};
  ASSERT_EQ(worker.Start([] { return UntilStopped(); }, &info), 0);
  // Set before the thread had any chance to run.
  EXPECT_EQ(worker.CurrentStatus(), rc::kThreadRunning);
  EXPECT_EQ(worker.progress.load(), 0);
  EXPECT_NE(info.thread_id, 0u);
  EXPECT_NE(info.thread_handle, 0u);

  EXPECT_EQ(worker.Start([] { return 0; }, nullptr), rc::kThreadRunning);
  EXPECT_EQ(worker.Stop(), 0);
  EXPECT_EQ(worker.CurrentStatus(), rc::kFailed);
  EXPECT_EQ(worker.Stop(), rc::kFailed);
}

TEST(Worker, AStopFromAnotherThreadWaitsForTheNextCheck) {
  Worker worker;
  std::atomic<bool> stopped_at_check{false};
  ASSERT_EQ(worker.Start(
                [&] {
                  plat::WaitMessage(-1);  // busy with an exchange until the stop is queued
                  stopped_at_check = StopRequested();
                  return stopped_at_check ? rc::kFailed : rc::kSuccessful;
                },
                nullptr),
            0);
  std::thread stopper([&] { EXPECT_EQ(worker.Stop(), 0); });
  stopper.join();
  EXPECT_TRUE(stopped_at_check);
  EXPECT_EQ(worker.CurrentStatus(), rc::kFailed);
}

// A stop that gave up on a stuck operation leaves it running, but the worker
// (the library, at unload) does not go away before it: the operation still
// writes the worker's status at its end.
TEST(Worker, AStuckOperationIsWaitedForAtTheEnd) {
  cmdtest::ShortStopLimit limit(100);
  plat::Event release;
  std::atomic<bool> ended{false};
  std::thread releaser;
  {
    Worker worker;
    ASSERT_EQ(worker.Start(
                  [&] {
                    release.Wait(-1);  // deaf to the quit message
                    ended = true;
                    return 0x21;
                  },
                  nullptr),
              0);
    EXPECT_EQ(worker.Stop(), rc::kFailed);
    EXPECT_EQ(worker.CurrentStatus(), rc::kThreadRunning);
    releaser = std::thread([&] {
      plat::Sleep(100);
      release.Set();
    });
  }
  EXPECT_TRUE(ended);
  releaser.join();
}

TEST(Worker, AFinishedOperationLeavesItsCode) {
  Worker worker;
  plat::Event done;
  ASSERT_EQ(worker.Start(
                [&] {
                  done.Set();
                  return 0x21;
                },
                nullptr),
            0);
  done.Wait(-1);
  while (worker.CurrentStatus() == rc::kThreadRunning) plat::Sleep(1);
  EXPECT_EQ(worker.CurrentStatus(), 0x21);
  EXPECT_EQ(worker.Stop(), rc::kFailed);
}

}  // namespace
