#pragma once
// The unit records written off the loop that drives the fixtures: a thread
// of its own writes the rows in the order they were handed over, and the
// loop learns each outcome through a pollable event. A file held by another
// program costs the fixtures nothing; a write that fails is kept and tried
// again with the next one, so no row the front end had is dropped.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "updater/cli/unit_records.h"

namespace cli {

class RecordWriter {
 public:
  // The outcome of one handed-over row.
  struct Outcome {
    uint64_t unit = 0;
    bool ok = false;
    std::string error;
  };

  // `closed` (may be empty) runs on the writer's thread after each row
  // written in a closed state (done or interrupted).
  explicit RecordWriter(std::unique_ptr<UnitRecords> records, std::function<void()> closed = {});
  // Writes what is still queued, then ends the thread.
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Writes the row of `unit` (a number the caller gives each unit): the
  // first write adds it, later ones write it again whole.
  void Save(uint64_t unit, const UnitRecord& row);
  // Forgets a unit whose row was never written and is not wanted any more
  // (it was refused before anything was written to it).
  void Drop(uint64_t unit);
  // Set while outcomes wait to be taken.
  const plat::Event& outcomes_ready() const { return ready_; }
  std::vector<Outcome> TakeOutcomes();
  // Waits until every row handed over was tried (failed ones once more), at
  // most `ms`. The rows still not written, as they stand.
  std::vector<UnitRecord> Flush(int ms);

 private:
  struct Job {
    uint64_t unit;
    UnitRecord row;
  };
  void Loop();
  bool Write(Job& job, std::string* error);

  std::unique_ptr<UnitRecords> records_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::map<uint64_t, UnitRecord> failed_;  // the last version of each row not written
  std::set<uint64_t> dropped_;
  std::map<uint64_t, int64_t> ids_;        // written rows, by unit (writer thread only)
  std::function<void()> closed_;
  std::vector<Outcome> outcomes_;
  bool busy_ = false;
  bool ending_ = false;
  plat::Event ready_{true, false};
  std::thread thread_;
};

}  // namespace cli
