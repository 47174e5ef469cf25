#pragma once
// HLVDm's own worker thread: one operation at a time, stopped by the quit
// message on its thread queue.
#include <atomic>
#include <cstdint>
#include <functional>

#include "iface/records.h"
#include "platform/queue_thread.h"

namespace dm {

// The worker's view of its queue: one message per unit of work.
class QueueCheck {
 public:
  // Takes one message if there is one; true once the quit message was taken.
  bool TakeOne();
  bool quit() const { return quit_; }

 private:
  bool quit_ = false;
};

class Worker {
 public:
  using Operation = std::function<int32_t(QueueCheck&)>;
  using Launcher = plat::QueueThread::Launcher;

  Worker() = default;
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `op` on a new thread whose queue exists before this returns, so an
  // early stop request is not lost. Fills `info` (if not null) with the
  // thread's id and handle. Returns false when no thread could be created.
  bool Start(Operation op, ThreadInfo* info);
  // Posts the quit message and waits for the end, at most plat::StopLimitMs().
  // 0 when the worker ended; 1 when nothing runs or the worker did not end
  // in time (it then goes on and still reports 192 until it ends).
  int32_t Stop();
  bool active() const { return active_.load(std::memory_order_acquire); }
  int32_t last_status() const { return last_status_.load(std::memory_order_acquire); }

  // Tests replace thread creation to see the failure path.
  static void SetLauncherForTesting(Launcher launcher);

 private:
  plat::QueueThread thread_;
  std::atomic<bool> active_{false};
  std::atomic<int32_t> last_status_{0};
};

}  // namespace dm
