#pragma once
// Multi-reader / single-writer lock of the list family. The writer may take
// the lock again (and take the read side) while it holds it, so a changing
// operation can call others of the same list; a reader may read again.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace support {

class t_rw_lock {
 public:
  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id writer_;
  int writer_depth_ = 0;
  int readers_ = 0;
};

// Scoped use that does nothing when `enabled` is false (lists without the
// thread-safe flag take no lock).
class t_read_guard {
 public:
  t_read_guard(t_rw_lock& lock, bool enabled) : lock_(enabled ? &lock : nullptr) {
    if (lock_) lock_->lock_shared();
  }
  ~t_read_guard() {
    if (lock_) lock_->unlock_shared();
  }
  t_read_guard(const t_read_guard&) = delete;
  t_read_guard& operator=(const t_read_guard&) = delete;

 private:
  t_rw_lock* lock_;
};

class t_write_guard {
 public:
  t_write_guard(t_rw_lock& lock, bool enabled) : lock_(enabled ? &lock : nullptr) {
    if (lock_) lock_->lock();
  }
  ~t_write_guard() {
    if (lock_) lock_->unlock();
  }
  t_write_guard(const t_write_guard&) = delete;
  t_write_guard& operator=(const t_write_guard&) = delete;

 private:
  t_rw_lock* lock_;
};

}  // namespace support
