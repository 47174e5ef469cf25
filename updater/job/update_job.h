#pragma once
// One update of one device, the same for every front end (the wizard,
// unattended Firmlift, firmlift-cli's worker): who the device is before →
// the image check → the search for its programming mode → the flash (login,
// find, select, erase, load, program) → verify (when asked) → the exit
// command → who it is after. It reports typed events to its front end, asks
// it the few questions a person may answer, and ends with one result: a
// code, a reason and the stage it ended in. A front end only shows, asks and
// maps the result to its exit code.
//
// Checks of their own join the job between two stages (AddCheck): each runs
// right before its stage and ends the job with its code and reason unless it
// passes.
//
// Runs on the calling thread and blocks; never call it on a GUI thread.
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "forms/protocol/device_identity.h"
#include "updater/binding/halvor_burnsuite.h"
#include "updater/flash/device_read.h"
#include "updater/flash/flash_events.h"
#include "updater/flash/flash_sequence.h"
#include "updater/flash/hex_image.h"
#include "updater/flash/update_rules.h"
#include "updater/job/job_progress.h"
#include "updater/search/kervo_suche_thread.h"
#include "iface/return_codes.h"
#include "platform/port_name.h"

namespace job {

// The stages in their order; Done is the moment after the last one.
enum class Stage { IdentityBefore, CheckImage, Search, Flash, Verify, Exit, IdentityAfter, Done };
const char* StageName(Stage stage);

// How a job ended; each program has its own exit code for each.
enum class JobEnd {
  kOk,
  kImageRefused,   // the image check refused the file; the device was not touched
  kPortFailed,     // the port cannot be used (missing, no permission, held)
  kNotFound,       // no device answered the search
  kBatteryLow,     // the device's battery is too low for an update
  kStepFailed,     // a step of the flash failed
  kVerifyMismatch, // the flash read back differs from the image
  kStopped,        // the caller's stop ended it (before the flash, or a step it cut short)
  kRefusedByCheck, // a check refused: the job's own (device type, version) or one added with AddCheck
  kNotConfirmed,   // flashed, but the device was not seen running the image's version
};
const char* JobEndName(JobEnd end);

// What a check added to the job decides.
struct [[nodiscard]] CheckResult {
  bool ok = true;
  ReturnCode code = ReturnCode::kSuccessful;
  std::string reason;  // for people, when not ok
};

struct UpdateRequest {
  std::string module_ini;  // the board files' module ini; the flash writes the port into its own copy
  plat::PortName port = plat::PortName::Com(1);
  std::string hex_path;    // the image (a package's, unpacked); empty for a read job
  std::string shown_name;  // the file as messages name it (the package chosen); hex_path when empty
  bool identify_before = false;
  // A station: the unit read before is awaited until one answers (or waits
  // in its loader), as the station's search has no time limit either; an
  // empty fixture is no unit without a battery reading.
  bool identify_waits_for_unit = false;
  bool identify_after = false;
  bool check_image = true;
  bool search = true;
  search::SearchOptions search_options;  // attempts and pauses
  // Ends the search after this long (0: the attempts alone end it).
  std::chrono::seconds search_limit{0};
  // false: a read job (log in, select the flash library, `read_out`, exit).
  bool erase_and_program = true;
  // Read the flash back after programming and compare it with the image.
  bool verify = false;
  std::optional<std::string> password;  // the device's read password (verify, read)
  // A read job's work while the flash program runs.
  std::function<ReturnCode(const flashseq::ReadContext&)> read_out;
  // A folder of the run's own for the read-back's scratch file.
  std::string scratch_dir;  // a folder of the caller's for the run's files (read-back, its board copy); empty: /tmp and a private folder
  std::stop_token stop;
  uint32_t poll_ms = 50;
  // The boxes the libraries showed since it was last asked (their reasons,
  // such as why a port did not open), taken when a step failed.
  std::function<std::string()> take_library_messages;
  // What the image is for: a unit read before that is no such device is
  // refused before the search (empty name: not checked).
  std::string device_name;
  int memory_variant = 1;
  // The explicit yeses to a downgrade, a reinstall, a missing battery reading.
  flashseq::UpdateOverrides overrides;
  // What a flash does when the identity before gave no battery reading:
  // kRequired asks the front end (BatteryUnread) and refuses unless the
  // user or skip_battery_check says it is charged; kIfAnswers says that
  // the battery was not checked and goes on (a unit that may wait in its
  // loader already).
  flashseq::BatteryReading battery = flashseq::BatteryReading::kRequired;
  // The port's record of its last run (port_record.h); empty: none kept.
  // Read before this run, to name a unit a cut run left half-written, and
  // written as this run goes.
  std::string port_record;
};

// The stage a job is in, its own events, and its questions. The flash's
// events come through FlashObserver::OnEvent. Called on the job's thread
// unless said otherwise.
class JobFrontEnd : public flashseq::FlashObserver {
 public:
  virtual void OnStage(Stage /*stage*/) {}
  // identity read in normal mode before (`before`) or after the update.
  virtual void OnIdentity(bool /*before*/, const forms::t_identity_result& /*read*/) {}
  // Before each search attempt: its number, how many there are (0: the
  // clock ends the search), about how long the rest may take. Called on the
  // search's own thread.
  virtual void OnSearchAttempt(int /*number*/, int /*attempts*/, std::chrono::seconds /*left*/) {}
  // The job's one rising figure, 0..100, and the time left when known.
  virtual void OnOverall(const Overall& /*overall*/) {}
  // The search ended without a device (`reason`: why, when the port failed;
  // empty when nothing answered): search again?
  virtual bool RetrySearch(const std::string& /*reason*/) { return false; }
  // The battery is below the minimum: read the identity again (the user
  // charged it)? false ends the job.
  virtual bool RetryLowBattery(int /*percent*/) { return false; }
  // What the user should know before the update goes on: the battery was
  // not checked, the unit holds a half-written firmware.
  virtual void OnNotice(const std::string& /*text*/) {}
  enum class BatteryAnswer { kRetry, kCharged, kNo };
  // The battery could not be read (`reason` says why and what to do):
  // read it again (the user switched the unit on), go on (the user confirms
  // that it is charged), or end the job. Only a person asked answers other
  // than kNo.
  virtual BatteryAnswer BatteryUnread(const std::string& /*reason*/) { return BatteryAnswer::kNo; }
  // A downgrade or reinstall the overrides did not allow (`reason` says
  // which): go on anyway? Only a person asked answers yes.
  virtual bool AllowVersionChange(const std::string& /*reason*/) { return false; }
};

struct VerifyOutcome {
  bool run = false;  // the read-back ran to its end
  flashseq::Mismatch mismatch;
};

struct JobResult {
  JobEnd end = JobEnd::kOk;
  Stage stage = Stage::Done;  // where it ended
  ReturnCode code = ReturnCode::kSuccessful;
  std::string reason;         // for people; empty when ok
  flashseq::FlashOutcome flash;
  std::optional<forms::t_identity_result> before, after;
  VerifyOutcome verify;
  // Which of the job's own rules refused (kNone: none did), for the
  // front end's hint at its override.
  flashseq::Refusal refusal = flashseq::Refusal::kNone;
  // The port's record said its last run left the unit half-written.
  bool half_written = false;
  bool ok() const { return end == JobEnd::kOk; }
  // The flash was written and left; only kOk says the device runs it.
  bool flashed() const { return flash.ok; }
};

// What a check added to the job sees.
struct JobContext {
  const UpdateRequest& request;
  const JobResult& so_far;
};
using Check = std::function<CheckResult(const JobContext&)>;

class UpdateJob {
 public:
  // `dm`: the bound download manager; outlives the job.
  UpdateJob(const burnsuite::DmEntryPoints& dm, UpdateRequest request);

  // `check` runs right before `stage` (Done: after the last stage).
  void AddCheck(Stage stage, Check check);

  JobResult Run(JobFrontEnd& front_end);

 private:
  class Run_;
  const burnsuite::DmEntryPoints& dm_;
  UpdateRequest request_;
  std::vector<std::pair<Stage, Check>> checks_;
};

}  // namespace job
