#pragma once
// The worker thread of a library operation: a thread with a message queue of
// its own, running one job that looks for the quit message between its units
// of work. Stopping posts the quit message and waits for the end.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/export.h"
#include "platform/message_queue.h"

namespace plat {

class PLAT_API QueueThread {
 public:
  using Job = std::function<int32_t()>;
  using Done = std::function<void(int32_t code)>;
  using Launcher = std::thread (*)(std::function<void()> body);

  QueueThread() = default;
  ~QueueThread();  // Stop()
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
  // waits for its end; false when no thread was started.
  bool Stop();
  // Waits for the end of a started thread, running or finished.
  void Join();
  // The started thread's id (0 when none).
  ThreadId id() const { return id_.load(); }

  // Start, Stop and Join are called by one thread at a time.
 private:
  std::thread thread_;
  std::atomic<ThreadId> id_{0};
  // Until the job ended: a finished thread's id may already name another thread.
  std::atomic<bool> running_{false};
};

// The stop check of a job: takes one message from the calling thread's queue;
// true when it was the quit message.
PLAT_API bool TakeQuitMessage();

}  // namespace plat
