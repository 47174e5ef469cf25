#pragma once
// A job's reports as JSON lines: the flash core's events (steps, progress,
// failures) and the final result. Log entries go to the process logger.
#include <chrono>
#include <cstdio>
#include <string>

#include "forms/protocol/device_identity.h"
#include "updater/cli/hex_image.h"
#include "updater/flash/flash_events.h"
#include "updater/flash/flash_sequence.h"

namespace cli {

// The raw download-manager value of a code (the one the libraries return).
int32_t RawCode(ReturnCode code);

class JobReport : public flashseq::FlashObserver {
 public:
  // `reading`: a read job, whose exit step has nothing flashed to announce.
  JobReport(std::string port, std::FILE* out, bool reading = false);
  void OnEvent(const flashseq::FlashEvent& event) override;

  // A step outside the flash core (the search).
  void Step(const std::string& step, const std::string& message);
  // The device's identity before ("before") or after ("after") the update, or
  // at any other time ("now");
  // the result line repeats what was read.
  void Identity(const std::string& when, const forms::t_identity_result& read);
  // The last line of a job.
  void Result(int exit_code, const flashseq::FlashOutcome& outcome, const std::string& message,
              const Mismatch& mismatch);
  // The failure text of the step that failed (Windows-1252).
  const std::string& last_error() const { return last_error_; }

 private:
  void Emit(const std::string& line);

  std::string port_;
  std::FILE* out_;
  bool reading_;
  std::chrono::steady_clock::time_point start_;
  int last_percent_ = -1;
  std::string last_error_;
  std::string serial_, firmware_before_, firmware_after_;
};

}  // namespace cli
