// A worker's report line: the flat JSON reader, the job state it feeds and
// the line written again; and the same bytes as a --since moment.
#include <cstddef>
#include <cstdint>
#include <string>

#include "updater/cli/job_state.h"
#include "updater/cli/json_line.h"
#include "updater/cli/timestamps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  if (const auto moment = cli::ParseMoment(line, cli::WallTime(std::chrono::seconds(1'800'000'000))))
    (void)cli::UtcText(*moment);
  if (const auto object = cli::ParseJsonLine(line)) {
    cli::JobState job;
    cli::ApplyLine(job, *object);
    (void)cli::ResultText(job);
    (void)cli::Retryable(*object);
    if (!cli::ParseJsonLine(cli::JsonText(*object))) __builtin_trap();
    // What was read must survive being written again.
    cli::JsonLine out;
    for (const auto& [key, value] : *object) out.Add(key, value.text);
    (void)cli::ParseJsonLine(out.Text());
  }
  return 0;
}
