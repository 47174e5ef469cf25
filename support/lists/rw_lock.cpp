#include "support/lists/rw_lock.h"

namespace support {

void t_rw_lock::lock_shared() {
  std::unique_lock<std::mutex> hold(mutex_);
  if (writer_depth_ > 0 && writer_ == std::this_thread::get_id()) {
    ++writer_depth_;  // the writer reads under its own write lock
    return;
  }
  // Readers do not queue behind waiting writers: a reader may take the read
  // side again while it holds it, and the readers' holds are short.
  changed_.wait(hold, [this] { return writer_depth_ == 0; });
  ++readers_;
}

void t_rw_lock::unlock_shared() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (writer_depth_ > 0 && writer_ == std::this_thread::get_id()) {
    --writer_depth_;
    if (writer_depth_ == 0) changed_.notify_all();
    return;
  }
  if (--readers_ == 0) changed_.notify_all();
}

void t_rw_lock::lock() {
  std::unique_lock<std::mutex> hold(mutex_);
  const auto me = std::this_thread::get_id();
  if (writer_depth_ > 0 && writer_ == me) {
    ++writer_depth_;
    return;
  }
  changed_.wait(hold, [this] { return writer_depth_ == 0 && readers_ == 0; });
  writer_ = me;
  writer_depth_ = 1;
}

void t_rw_lock::unlock() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (--writer_depth_ == 0) {
    writer_ = std::thread::id();
    changed_.notify_all();
  }
}

}  // namespace support
