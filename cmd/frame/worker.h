#pragma once
// One operation at a time on a worker thread: starting it, the stop check on
// the thread's message queue, stopping it from another thread, and the
// status/progress values the caller polls meanwhile.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "iface/records.h"
#include "platform/message_queue.h"
#include "platform/queue_thread.h"

namespace hlvcmd {

class Worker {
 public:
  using Routine = std::function<int32_t()>;

  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  // Starts `routine` on a new thread. Operation running is set before the
  // thread exists, so a status query right after the return answers 192.
  // A start while an operation runs is refused with 192 (kThreadRunning) and
  // leaves the running operation alone; otherwise 0.
  int32_t Start(Routine routine, ThreadInfo* info);
  // 1 when nothing runs; otherwise posts the quit message and waits for the
  // end, at most plat::StopLimitMs(): 0 when it ended, else 1 and the
  // operation goes on (running, 192) until it reaches its end.
  int32_t Stop();
  // 192 while running, else the last status.
  int32_t CurrentStatus() const;
  // The thread that started the running operation (for its end notice).
  plat::ThreadId Starter() const { return starter_.load(); }

  std::atomic<bool> running{false};
  std::atomic<int32_t> last_status{0};
  std::atomic<int32_t> progress{0};

 private:
  std::mutex mutex_;
  plat::QueueThread thread_;
  uint32_t handle_ = 0;
  uint32_t handles_issued_ = 0;
  std::atomic<plat::ThreadId> starter_{0};
};

// Stop check of a worker thread: takes one message from its queue; true when
// it was the quit message.
inline bool StopRequested() { return plat::TakeQuitMessage(); }

}  // namespace hlvcmd
