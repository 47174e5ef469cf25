#pragma once
// How the front end shows its jobs: JSON lines, one line per device (or
// fixture) redrawn on a terminal, or plain lines (a log or a pipe); then the
// summary.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "updater/cli/job_state.h"

namespace cli {

// How a run ended, for its last line.
struct RunSummary {
  int exit_code = 0;
  int devices = 0;       // device jobs that ended (units, in a station)
  int failed = 0;
  int setup_failed = 0;  // jobs that ended before any unit: a port or set-up unusable
  int fixtures = 0;      // a station's; 0 for a batch
  bool stopped = false;  // by a signal
  std::string message;   // why a run ended before any device or took no further unit, for people
};

class JobView {
 public:
  virtual ~JobView() = default;
  // A worker line was applied to jobs[index]; `line` is the line to show
  // (empty: only the job's state changed).
  virtual void Update(const std::vector<JobState>& jobs, size_t index, const std::string& line) = 0;
  // All jobs ended.
  virtual void Finish(const std::vector<JobState>& jobs, const RunSummary& summary) = 0;
};

enum class ViewKind { kJson, kBars, kPlain };
// `station`: the lines show a fixture's counts and last result.
std::unique_ptr<JobView> MakeView(ViewKind kind, std::FILE* out, bool station = false);

// The summary table: port, result, code name, time.
std::string SummaryTable(const std::vector<JobState>& jobs);
// The summary as the JSON run's last line.
std::string SummaryLine(const RunSummary& summary);

}  // namespace cli
