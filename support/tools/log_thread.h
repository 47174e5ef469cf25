#pragma once
// The writer thread: the only writer of the log file. It takes queued lines
// in batches, rotates and prunes, keeps the free-space rule, and at its
// destruction writes whatever is still queued.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "support/lists/thread_save_lists.h"
#include "support/tools/custom_thread.h"
#include "support/tools/log_files.h"

namespace support {

class Tlog_thread : public t_custom_thread {
 public:
  // `file_work` brackets each piece of file work (the logger suppresses its
  // own file errors inside).
  Tlog_thread(log_storage storage, t_thread_safe_string_list& queue, std::function<void(bool begin)> file_work);
  // Stops the loop and appends every line still queued, in order.
  ~Tlog_thread() override;

  // Called after every append to the queue. The writer is woken only when a
  // burst has piled up, so a caller does not pay for a wake-up call; an idle
  // writer looks again after its pause anyway.
  void line_queued() {
    const uint64_t accepted = accepted_.fetch_add(1) + 1;
    if (sleeping_.load() && accepted - done_count_.load() >= kWakeBacklog) wake();
  }
  void stop() override;
  // Waits until every line queued before the call has left the queue
  // (written or dropped); false when the time ran out.
  bool wait_written(int timeout_ms);

  static constexpr int kIdlePauseMs = 1000;
  static constexpr size_t kBatch = SIZE_MAX;  // everything queued
  static constexpr uint64_t kWakeBacklog = 1024;

 protected:
  void on_start() override;
  void run() override;

 private:
  void wake();
  void idle_wait(int ms);
  // Writes the pending lines (with rotation and free-space checks when
  // `checked`); false when the append failed and lines stay pending.
  bool write_pending(bool checked);
  void mark_done(size_t lines);

  log_storage storage_;
  t_thread_safe_string_list& queue_;
  std::function<void(bool)> file_work_;
  std::deque<std::string> pending_;

  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  std::atomic<bool> sleeping_{false};

  std::atomic<uint64_t> accepted_{0};
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  uint64_t done_ = 0;
  std::atomic<uint64_t> done_count_{0};
};

}  // namespace support
