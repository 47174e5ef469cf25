// A worker's report line: the flat JSON reader and the job state it feeds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "updater/cli/job_state.h"
#include "updater/cli/json_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  if (const auto object = cli::ParseJsonLine(line)) {
    cli::JobState job;
    cli::ApplyLine(job, *object);
    (void)cli::ResultText(job);
    // What was read must survive being written again.
    cli::JsonLine out;
    for (const auto& [key, value] : *object) out.Add(key, value.text);
    (void)cli::ParseJsonLine(out.Text());
  }
  return 0;
}
