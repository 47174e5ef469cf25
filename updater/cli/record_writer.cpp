/*
 * Takes record writes off the caller's thread. Save queues a copy of a row, and Loop takes one job
 * at a time, puts earlier failures before it and writes them with mu_ released, so a slow file
 * never blocks Save. Outcomes come back through TakeOutcomes and the ready_ event. Flush is for
 * the end of a run: it waits for the queue and retries failures on the calling thread.
 */
#include "updater/cli/record_writer.h"

#include <chrono>

namespace cli {

// Loop starts inside the initializer list. That works because thread_ is declared last, so the
// members it uses exist before it runs.
RecordWriter::RecordWriter(std::unique_ptr<UnitRecords> records, std::function<void()> closed)
    : records_(std::move(records)), closed_(std::move(closed)), thread_(&RecordWriter::Loop, this) {}

RecordWriter::~RecordWriter() {
  {
    // Set under mu_, or the writer could test the condition, miss the notify and sleep on while
    // join waits.
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void RecordWriter::Save(uint64_t unit, const UnitRecord& row) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back({unit, row});
  }
  // Loop and Flush wait on the same cv_, so all waiters are woken.
  cv_.notify_all();
}

void RecordWriter::Drop(uint64_t unit) {
  std::lock_guard lock(mu_);
  failed_.erase(unit);
  // The queue no longer holds a job that is being written; dropped_ keeps Loop from storing it as
  // failed afterwards.
  dropped_.insert(unit);
  std::erase_if(queue_, [&](const Job& j) { return j.unit == unit; });
}

std::vector<RecordWriter::Outcome> RecordWriter::TakeOutcomes() {
  std::lock_guard lock(mu_);
  // Reset and the move share one lock with Set in Loop, so no outcome can arrive between them and
  // go unannounced.
  ready_.Reset();
  return std::move(outcomes_);
}

bool RecordWriter::Write(Job& job, std::string* error) {
  // A unit with a known id is updated in place. The id is remembered only after Add succeeded, so
  // a failed first write is added again.
  const auto id = ids_.find(job.unit);
  if (id != ids_.end()) {
    job.row.id = id->second;
    if (!records_->Update(job.row, error)) return false;
  } else {
    if (!records_->Add(job.row, error)) return false;
    ids_[job.unit] = job.row.id;
  }
  if (closed_ && job.row.state != "open") closed_();
  return true;
}

void RecordWriter::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return ending_ || !queue_.empty(); });
    if (queue_.empty()) return;  // ending, and nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // A row that failed before goes first: it holds what came before this one.
    std::vector<Job> jobs;
    for (auto& [unit, row] : failed_)
      if (unit != job.unit) jobs.push_back({unit, row});
    failed_.clear();
    jobs.push_back(std::move(job));
    busy_ = true;
    lock.unlock();
    std::vector<std::pair<Job, std::string>> results;
    for (Job& j : jobs) {
      std::string error;
      const bool ok = Write(j, &error);
      results.emplace_back(std::move(j), ok ? "" : error);
    }
    lock.lock();
    busy_ = false;
    for (auto& [j, error] : results) {
      if (!error.empty() && !failed_.count(j.unit) && !dropped_.count(j.unit)) failed_[j.unit] = j.row;
      outcomes_.push_back({j.unit, error.empty(), error});
    }
    ready_.Set();
    cv_.notify_all();
  }
}

std::vector<UnitRecord> RecordWriter::Flush(int ms) {
  std::unique_lock lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // An empty queue is not enough: the last job may have left it and still be in Write.
  cv_.wait_until(lock, deadline, [&] { return queue_.empty() && !busy_; });
  if (queue_.empty() && !busy_ && !failed_.empty()) {
    // One more try for each row not written yet, here, while the writer waits.
    std::map<uint64_t, UnitRecord> left = std::move(failed_);
    failed_.clear();
    busy_ = true;
    lock.unlock();
    for (auto& [unit, row] : left) {
      Job j{unit, row};
      std::string error;
      // The id -1 marks a row as written; the loop below puts the others back into failed_. These
      // retries post no outcome.
      if (Write(j, &error)) row.id = -1;
    }
    lock.lock();
    busy_ = false;
    for (auto& [unit, row] : left)
      if (row.id != -1) failed_[unit] = row;
  }
  std::vector<UnitRecord> unwritten;
  for (const auto& [unit, row] : failed_) unwritten.push_back(row);
  for (const Job& j : queue_) unwritten.push_back(j.row);
  return unwritten;
}

}  // namespace cli
