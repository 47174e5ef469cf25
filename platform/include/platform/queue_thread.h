#pragma once
// The worker thread of a library operation: a thread with a message queue of
// its own, running one job that looks for the quit message between its units
// of work. Stopping posts the quit message and waits for the end, at most the
// stop limit: a job stuck in a call it cannot leave (a serial wait, a dialog)
// must not take its caller's stop request down with it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/export.h"
#include "platform/message_queue.h"

namespace plat {

// How long a stop waits for a job to reach its next check.
constexpr uint32_t kStopLimitMs = 5000;
PLAT_API uint32_t StopLimitMs();
// Tests shorten the stop limit (0 restores kStopLimitMs).
PLAT_API void SetStopLimitForTesting(uint32_t ms);

class PLAT_API QueueThread {
 public:
  using Job = std::function<int32_t()>;
  using Done = std::function<void(int32_t code)>;
  using Launcher = std::thread (*)(std::function<void()> body);

  enum class Stopped {
    kNothingStarted,  // no thread to stop
    kEnded,           // the thread ended and was joined
    kStillRunning,    // the job did not end within the limit; it goes on
  };

  QueueThread() = default;
  ~QueueThread();  // StopAndJoin()
  QueueThread(const QueueThread&) = delete;
  QueueThread& operator=(const QueueThread&) = delete;

  // Runs `job` on a new thread and returns once the thread's queue exists, so
  // a quit posted at any time afterwards is kept until the job's next check.
  // The job's result, or `on_exception` when it throws, goes to `done` on the
  // worker thread while its queue still exists. `launcher` (tests) replaces
  // the thread creation. False, and nothing runs, when no thread could be
  // created. A thread started before must have been joined.
  bool Start(Job job, int32_t on_exception, Done done, Launcher launcher = nullptr);
  // Posts the quit message to a started thread that still runs its job and
  // waits for its end, at most the stop limit. A thread still running then is
  // left running (and joined by the next Join, Start's caller or the
  // destructor); a later Stop posts the quit message again.
  Stopped Stop();
  // Posts the quit message and waits for the end however long it takes: for
  // owners that must not outlive the thread (library unload).
  void StopAndJoin();
  // Waits for the end of a started thread, running or finished.
  void Join();
  // The started thread's id (0 when none).
  ThreadId id() const { return id_.load(); }

  // Start, Stop, StopAndJoin and Join are called by one thread at a time.
 private:
  void PostQuit();

  std::thread thread_;
  std::atomic<ThreadId> id_{0};
  // Until the job ended: a finished thread's id may already name another thread.
  std::atomic<bool> running_{false};
  std::mutex end_mu_;
  std::condition_variable ended_;
};

// The stop check of a job: takes one message from the calling thread's queue;
// true when it was the quit message.
PLAT_API bool TakeQuitMessage();

}  // namespace plat
