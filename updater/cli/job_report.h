#pragma once
// A job's reports as JSON lines: the update job's stages and the flash's
// events (steps, the overall progress with the time left, failures) and the
// final result. Log entries go to the process logger.
#include <chrono>
#include <cstdio>
#include <string>

#include "forms/protocol/device_identity.h"
#include "updater/flash/hex_image.h"
#include "updater/flash/flash_events.h"
#include "updater/flash/flash_sequence.h"
#include "updater/job/update_job.h"

namespace cli {

// The raw download-manager value of a code (the one the libraries return).
int32_t RawCode(ReturnCode code);

// What a job's result says beyond the sequence's outcome.
struct ResultDetails {
  std::string message;
  flashseq::Mismatch mismatch;
  // "" when verify was not asked for; else "ok", "mismatch", "failed" (the
  // read-back itself failed) or "not run" (the job ended before it).
  std::string verify;
  std::string log_file;
};

class JobReport : public job::JobFrontEnd {
 public:
  // `reading`: a read job, whose exit step has nothing flashed to announce.
  JobReport(std::string port, std::FILE* out, bool reading = false);
  void OnEvent(const flashseq::FlashEvent& event) override;
  // A station's worker: the log keeps one line per event, so a log entry
  // that repeats the one before (a step's "still running" at every poll) is
  // written once.
  void LogEventsOnce() { log_events_once_ = true; }
  void OnStage(job::Stage stage) override;
  void OnIdentity(bool before, const forms::t_identity_result& read) override;
  // "notice": what the user should know before the update goes on.
  void OnNotice(const std::string& text) override;
  // "progress": the job's overall figure, with "eta_s" and the running
  // step's own figure ("step_progress"); sent when the figure changes.
  void OnOverall(const job::Overall& overall) override;

  // A step outside the flash core (the search, waiting for the fixture).
  void Step(const std::string& step, const std::string& message);
  // The device's identity before ("before") or after ("after") the update, or
  // at any other time ("now");
  // the result line repeats what was read.
  void Identity(const std::string& when, const forms::t_identity_result& read);
  // The last line of a job.
  void Result(int exit_code, const flashseq::FlashOutcome& outcome, const ResultDetails& details);
  // The failure text of the step that failed (Windows-1252).
  const std::string& last_error() const { return last_error_; }
  const std::string& current_step() const { return step_; }

 private:
  void Emit(const std::string& line);

  std::string port_;
  std::FILE* out_;
  bool reading_;
  std::chrono::steady_clock::time_point start_;
  std::string started_;  // UTC text of the start
  std::string step_;     // the step whose line was sent last
  int last_percent_ = -1;
  int step_percent_ = -1;  // the running flash step's own figure
  std::string last_error_;
  bool log_events_once_ = false;
  std::string last_log_;  // context and text of the log entry written last
  std::string serial_, firmware_before_, firmware_after_;
};

}  // namespace cli
