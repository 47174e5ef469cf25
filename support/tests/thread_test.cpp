/*
 * Runs small worker threads to check how they start, stop, finish and report exceptions. The
 * workers start themselves in their constructors and are stopped and joined in their destructors,
 * while the tests poll their state with a time limit. The logger and the thread manager are shared
 * by the process, so one test restores the previous logger and the shutdown test works in a child
 * process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/tools/custom_thread.h"
#include "support/tools/logger.h"
#include "test_files.h"

namespace support {
namespace {

class raising_thread : public t_custom_thread {
 public:
  // The flag's initializer runs before this body, so it is ready when the thread starts.
  raising_thread() { resume(); }
  // Joining must happen here: run, on_finish and the flag belong to this class and are gone once
  // the base destructor begins.
  ~raising_thread() override { stop_and_wait(); }
  std::atomic<bool> finish_called{false};

 protected:
  void run() override { throw std::runtime_error("run failed"); }
  void on_finish() override { finish_called = true; }
};

class looping_thread : public t_custom_thread {
 public:
  looping_thread() { resume(); }
  ~looping_thread() override { stop_and_wait(); }
  std::atomic<int> passes{0};

 protected:
  void run() override {
    while (is_active()) {
      ++passes;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

template <class Predicate>
bool WaitFor(Predicate done) {
  // Waits up to about ten seconds, 2000 rounds of 5 ms, then asks once more so that a late success
  // still counts.
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

TEST(CustomThread, RaisingRunLogsOneExceptionEntryAndFinishes) {
  const std::string dir = support_test::MakeTempDir("thread");
  logger_options o;
  o.program_base = "threads";
  o.fixed_folder = dir;
  o.install_hooks = false;
  {
    Tlogger logger(o);
    Tlogger* previous = set_the_logger(&logger);
    {
      raising_thread thread;
      ASSERT_TRUE(WaitFor([&] { return thread.finished(); }));
      EXPECT_TRUE(thread.started());
      // Read right after finished() turns true, so on_finish has to run before the thread reports
      // itself finished.
      EXPECT_TRUE(thread.finish_called);
      EXPECT_FALSE(thread.is_active());
    }
    // The thread is joined by now, so nothing it logs can reach a logger that is being replaced.
    // The file is read after the logger is destroyed.
    set_the_logger(previous);
  }
  int exceptions = 0;
  for (const auto& line : support_test::CrLfLines(support_test::ReadText(dir + "threads.log"))) {
    if (line.find(";2;") != std::string::npos) {
      ++exceptions;
      EXPECT_NE(line.find(";std::runtime_error;"), std::string::npos) << line;
      EXPECT_NE(line.find(";run failed;"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(exceptions, 1);
}

TEST(CustomThread, StopEndsTheLoopAndSuspendedThreadNeverRuns) {
  {
    looping_thread thread;
    ASSERT_TRUE(WaitFor([&] { return thread.passes > 0; }));
    thread.stop();
    ASSERT_TRUE(WaitFor([&] { return thread.finished(); }));
  }
  struct idle : t_custom_thread {
    // Must also return for a thread that was never resumed.
    ~idle() override { stop_and_wait(); }
  };
  idle never;
  EXPECT_TRUE(never.suspended());
  EXPECT_FALSE(never.started());
}

TEST(CustomThread, AccessInstanceOfTheManager) {
  t_thread_manager* manager = the_thread_manager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(t_thread_manager::AccessInstance(0), manager);
  EXPECT_FALSE(is_shutting_down(manager));
  EXPECT_THROW(t_thread_manager::AccessInstance(3), e_support_error);
}

TEST(CustomThreadDeathTest, ShutdownFlagStopsEveryThread) {
  // This style starts the program afresh for the child instead of continuing a fork, so threads of
  // the parent do not matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child process: the flag is never cleared again.
  EXPECT_EXIT(
      {
        looping_thread thread;
        set_shutdown_flag();
        const bool stopped = WaitFor([&] { return thread.finished(); });
        std::_Exit(stopped && the_thread_manager() == nullptr && is_shutting_down(nullptr) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace support
