/*
 * Moves log lines from the shared queue to the log file on a background thread. run() takes a
 * batch into pending_, and write_pending() gathers those lines in a buffer, appends it and removes
 * from pending_ what reached the file. Lines that could not be written stay at the front and go
 * first on the next pass, which keeps their order. Callers meet the thread through the queue, the
 * wake-up condition and the count of finished lines, on which wait_written() waits. The destructor
 * ends the loop first and then drains the queue itself.
 */
#include "support/tools/log_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace support {

namespace {

class file_work_scope {
 public:
  explicit file_work_scope(const std::function<void(bool)>& hook) : hook_(hook) {
    if (hook_) hook_(true);
  }
  ~file_work_scope() {
    if (hook_) hook_(false);
  }
  file_work_scope(const file_work_scope&) = delete;
  file_work_scope& operator=(const file_work_scope&) = delete;

 private:
  // A reference, so the function passed in must outlive the scope; here it is the thread's own
  // file_work_ field.
  const std::function<void(bool)>& hook_;
};

// Writes all of `data`; answers the bytes written.
size_t WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // An error or a write of nothing ends the loop, and the caller learns from the short count how
    // far it got.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

Tlog_thread::Tlog_thread(log_storage storage, t_thread_safe_string_list& queue, std::function<void(bool)> file_work)
    : t_custom_thread(thread_priority::below_normal),
      storage_(std::move(storage)),
      queue_(queue),
      file_work_(std::move(file_work)) {
  resume();
}

Tlog_thread::~Tlog_thread() {
  // Wakes an idle writer, so the wait below need not last out its pause.
  stop();
  stop_and_wait();
  // Final flush: the loop has ended, nothing else touches the file now.
  for (;;) {
    if (pending_.empty()) {
      auto batch = queue_.take_front_values(kBatch);
      if (batch.empty()) break;
      pending_.insert(pending_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    }
    if (!write_pending(false)) break;  // the disk refuses: nothing more can be done
  }
  mark_done(pending_.size());
}

void Tlog_thread::wake() {
  // idle_wait() tests the queue and the active flag under this mutex, so a notification cannot
  // slip in between its test and its wait.
  std::lock_guard<std::mutex> hold(wake_mutex_);
  wake_cv_.notify_one();
}

void Tlog_thread::stop() {
  t_custom_thread::stop();
  wake();
}

void Tlog_thread::idle_wait(int ms) {
  std::unique_lock<std::mutex> hold(wake_mutex_);
  sleeping_.store(true);
  if (queue_.count() == 0 && is_active()) wake_cv_.wait_for(hold, std::chrono::milliseconds(ms));
  sleeping_.store(false);
}

void Tlog_thread::on_start() {
  file_work_scope scope(file_work_);
  const auto at = storage_.place();
  // A file whose header matches is continued; otherwise an existing file is archived before a new
  // one is begun.
  if (!at || log_storage::header_matches(at->file)) return;
  if (file_size(at->file)) storage_.archive(*at);
  storage_.reset(*at);
}

void Tlog_thread::run() {
  while (is_active()) {
    if (pending_.empty()) {
      auto batch = queue_.take_front_values(kBatch);
      if (batch.empty()) {
        idle_wait(kIdlePauseMs);
        continue;
      }
      pending_.insert(pending_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    }
    if (!write_pending(true)) idle_wait(kIdlePauseMs);  // retried on the next pass
  }
}

void Tlog_thread::mark_done(size_t lines) {
  std::lock_guard<std::mutex> hold(done_mutex_);
  done_ += lines;
  // A copy of done_ that line_queued() can read without taking done_mutex_.
  done_count_.store(done_);
  done_cv_.notify_all();
}

bool Tlog_thread::wait_written(int timeout_ms) {
  // Fixed before waiting, so lines accepted later do not prolong the wait. Dropped lines count as
  // done too.
  const uint64_t target = accepted_.load();
  wake();
  std::unique_lock<std::mutex> hold(done_mutex_);
  return done_cv_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return done_ >= target; });
}

bool Tlog_thread::write_pending(bool checked) {
  file_work_scope scope(file_work_);
  const auto at = storage_.place();
  if (!at) {
    // No folder: the lines count as written.
    const size_t n = pending_.size();
    pending_.clear();
    mark_done(n);
    return true;
  }
  uint64_t size = file_size(at->file).value_or(0);
  uint64_t free = checked ? storage_.free_space(*at) : 0;
  int fd = -1;
  std::string buffer;
  size_t buffered_lines = 0;
  // Writes the buffer; the lines fully written leave the pending list.
  const auto flush_buffer = [&]() -> bool {
    if (buffer.empty()) return true;
    if (fd < 0) fd = ::open(at->file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const size_t written = fd >= 0 ? WriteAll(fd, buffer) : 0;
    size_t lines = 0;
    // Counts the whole lines that were written. With lines of 100, 80 and 60 bytes and 200 bytes
    // written, the sums 100 and 180 fit but 240 does not, so two lines leave and the third stays
    // pending.
    for (size_t bytes = 0; lines < buffered_lines && bytes + pending_[lines].size() <= written; ++lines) {
      bytes += pending_[lines].size();
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(lines));
    mark_done(lines);
    const bool ok = written == buffer.size();
    buffer.clear();
    buffered_lines = 0;
    return ok;
  };
  bool ok = true;
  while (ok && buffered_lines < pending_.size()) {
    const std::string& line = pending_[buffered_lines];
    if (checked && size >= kRotationSize) {
      // The buffered lines belong to the old file, so they go out before it is archived. The
      // descriptor is closed as well, which makes the next flush open the new file.
      ok = flush_buffer();
      if (!ok) break;
      if (fd >= 0) ::close(fd);
      fd = -1;
      storage_.prune(*at);
      storage_.archive(*at);
      storage_.reset(*at);
      size = file_size(at->file).value_or(0);
      continue;
    }
    if (checked && free <= kMinFreeSpace) {
      // Dropped at once, so the buffer keeps matching the front of the list.
      ok = flush_buffer();
      if (!ok) break;
      pending_.pop_front();
      mark_done(1);
      continue;
    }
    // The free space is measured once per call and then estimated by subtraction; the minimum
    // stops the unsigned value from wrapping below zero.
    if (checked) free -= std::min<uint64_t>(free, line.size());
    size += line.size();
    buffer += line;
    ++buffered_lines;
  }
  if (ok) ok = flush_buffer();
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace support
