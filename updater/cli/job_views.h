#pragma once
// How the front end shows its jobs: JSON lines, one progress bar per device
// on a terminal, or plain lines (a log or a pipe); then the summary.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "updater/cli/job_state.h"

namespace cli {

class JobView {
 public:
  virtual ~JobView() = default;
  // A worker line was applied to jobs[index]; `raw` is the line as it came.
  virtual void Update(const std::vector<JobState>& jobs, size_t index, const std::string& raw) = 0;
  // All jobs ended; `exit_code` is the process's.
  virtual void Finish(const std::vector<JobState>& jobs, int exit_code) = 0;
};

enum class ViewKind { kJson, kBars, kPlain };
std::unique_ptr<JobView> MakeView(ViewKind kind, std::FILE* out);

// The summary table: port, result, code name, time.
std::string SummaryTable(const std::vector<JobState>& jobs);

}  // namespace cli
