#pragma once
// What the front end knows of one device's job, from its worker's lines.
#include <string>

#include "updater/cli/json_line.h"

namespace cli {

struct JobState {
  std::string port;
  std::string step;     // the step running now
  std::string message;  // its memo text
  int percent = -1;     // progress of the running operation; -1 none yet
  bool finished = false;
  JsonObject result;    // the result line once finished
  int code = 0;         // the job's exit code once finished
  double seconds = 0;
  // A station's fixture: units this shift and the last one's result.
  int units_ok = 0;
  int units_failed = 0;
  std::string last_result;
};

// Applies one parsed worker line; true when it was the job's result.
bool ApplyLine(JobState& job, const JsonObject& line);

// "kTimeOut at DmLogin", "VerifyMismatch at 0x00001234 (3 bytes)", "ok"...
std::string ResultText(const JobState& job);

// A result worth starting the device again for: the line or the device
// failed, not the image or the set-up.
bool Retryable(const JsonObject& result);

}  // namespace cli
