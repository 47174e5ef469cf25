#include "updater/job/update_job.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>

#include "updater/flash/flash_texts.h"
#include "updater/flash/preflight.h"
#include "platform/board_copy.h"
#include "updater/flash/update_rules.h"
#include "updater/job/port_record.h"
#include "updater/package/image_version.h"
#include "platform/serial.h"

namespace job {
namespace {

namespace texts = flashseq::texts;
using flashseq::FlashStep;

Phase PhaseOf(FlashStep step) {
  switch (step) {
    case FlashStep::CheckImage: return Phase::CheckImage;
    case FlashStep::Login: return Phase::Login;
    case FlashStep::FindFlashLib:
    case FlashStep::SelectFlashLib: return Phase::FindSelect;
    case FlashStep::EraseChip: return Phase::Erase;
    case FlashStep::LoadFile: return Phase::LoadFile;
    case FlashStep::ProgFlash: return Phase::Program;
    case FlashStep::ReadBack: return Phase::Verify;
    case FlashStep::Exit:
    case FlashStep::None: break;
  }
  return Phase::Exit;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

uint64_t ImageBytes(const std::vector<flashseq::Segment>& segments) {
  uint64_t n = 0;
  for (const flashseq::Segment& s : segments) n += s.bytes.size();
  return n;
}

}  // namespace

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::IdentityBefore: return "IdentityBefore";
    case Stage::CheckImage: return "CheckImage";
    case Stage::Search: return "Search";
    case Stage::Flash: return "Flash";
    case Stage::Verify: return "Verify";
    case Stage::Exit: return "Exit";
    case Stage::IdentityAfter: return "IdentityAfter";
    case Stage::Done: break;
  }
  return "Done";
}

const char* JobEndName(JobEnd end) {
  switch (end) {
    case JobEnd::kOk: return "Ok";
    case JobEnd::kImageRefused: return "ImageRefused";
    case JobEnd::kPortFailed: return "PortFailed";
    case JobEnd::kNotFound: return "NotFound";
    case JobEnd::kBatteryLow: return "BatteryLow";
    case JobEnd::kStepFailed: return "StepFailed";
    case JobEnd::kVerifyMismatch: return "VerifyMismatch";
    case JobEnd::kStopped: return "Stopped";
    case JobEnd::kRefusedByCheck: return "RefusedByCheck";
    case JobEnd::kNotConfirmed: return "NotConfirmed";
  }
  return "?";
}

// One run of the job: its state, and the observer its flash reports through.
class UpdateJob::Run_ : public flashseq::FlashObserver {
 public:
  Run_(const burnsuite::DmEntryPoints& dm, const UpdateRequest& r, const std::vector<std::pair<Stage, Check>>& checks,
       JobFrontEnd& fe)
      : dm_(dm), r_(r), checks_(checks), fe_(fe) {}

  JobResult Go() {
    // The image decides the weights of the programming and the read-back.
    if (!r_.hex_path.empty() && (r_.verify || r_.erase_and_program)) {
      std::string error;
      auto segments = flashseq::ReadHexSegments(r_.hex_path, &error);
      if (segments) segments_ = std::move(*segments);
      else if (r_.verify) read_error_ = error;
    }
    progress_.emplace(ImageBytes(segments_), r_.identify_before, r_.check_image && r_.erase_and_program,
                      r_.erase_and_program, r_.verify, r_.identify_after);
    NameAHalfWrittenUnit();
    const bool done = IdentityBefore() && CheckImage() && DeviceRules() && Search() && Flash() && IdentityAfter() &&
                      Enter(Stage::Done);
    if (done) {
      result_.end = JobEnd::kOk;
      result_.stage = Stage::Done;
      fe_.OnOverall(progress_->Finish());
    }
    return result_;
  }

  // The flash's events: passed on, and the overall figure moved with them.
  void OnEvent(const flashseq::FlashEvent& event) override {
    if (const auto* started = std::get_if<flashseq::StepStarted>(&event)) {
      // Written before the step runs: a run cut in it leaves its name.
      Record(false, flashseq::StepName(started->step));
      if (started->step == FlashStep::Exit) fe_.OnStage(Stage::Exit);
      fe_.OnEvent(event);
      Overall(progress_->Begin(PhaseOf(started->step)));
      return;
    }
    fe_.OnEvent(event);
    if (const auto* p = std::get_if<flashseq::StepProgress>(&event)) {
      // The read-back reports its own share of all its bytes (ReadBack below).
      if (p->step != FlashStep::ReadBack && PhaseOf(p->step) == overall_.phase) Overall(progress_->Within(p->percent));
    } else if (const auto* failed = std::get_if<flashseq::StepFailed>(&event)) {
      failure_ = failed->message;
    }
  }

 private:
  void Overall(const job::Overall& o) {
    overall_ = o;
    fe_.OnOverall(o);
  }

  bool End(JobEnd end, ReturnCode code, std::string reason) {
    result_.end = end;
    result_.stage = stage_;
    result_.code = code;
    result_.reason = std::move(reason);
    return false;
  }

  bool Stopped() const { return r_.stop.stop_requested(); }

  void Record(bool ok, const std::string& step) {
    if (r_.port_record.empty() || !r_.erase_and_program) return;
    // A unit left half-written stays so until a run gets past the erase.
    if (result_.half_written && !ok && !flashseq::LeftHalfWritten(ok, step)) return;
    WritePortRecord(r_.port_record, {ok, step, UtcNow()});
  }

  // The port's last run was cut while the flash was written: the unit will
  // not answer in normal mode, and this run is what repairs it.
  void NameAHalfWrittenUnit() {
    if (r_.port_record.empty() || !r_.erase_and_program) return;
    const std::optional<flashseq::LastRun> last = ReadPortRecord(r_.port_record);
    if (!last || !flashseq::LeftHalfWritten(last->ok, last->step)) return;
    result_.half_written = true;
    fe_.OnNotice(flashseq::HalfWrittenNotice(r_.port.text(), last->step, last->when));
  }

  enum class Unread { kGoOn, kReadAgain, kRefused };

  // The identity before gave no battery reading: the request's rule decides,
  // asking the front end where a reading is required.
  Unread BatteryUnread(const forms::t_identity_result& read) {
    const flashseq::RuleVerdict battery = flashseq::CheckBattery(read, r_.battery, r_.overrides);
    if (!battery.note.empty()) fe_.OnNotice(battery.note);
    if (battery.go()) return Unread::kGoOn;
    switch (Stopped() ? JobFrontEnd::BatteryAnswer::kNo : fe_.BatteryUnread(battery.reason)) {
      case JobFrontEnd::BatteryAnswer::kRetry: return Unread::kReadAgain;
      case JobFrontEnd::BatteryAnswer::kCharged:
        fe_.OnNotice("The battery was not read: the user confirmed that it is charged.");
        return Unread::kGoOn;
      case JobFrontEnd::BatteryAnswer::kNo: break;
    }
    result_.refusal = battery.refusal;
    End(JobEnd::kRefusedByCheck, ReturnCode::kFailed, battery.reason);
    return Unread::kRefused;
  }

  // A stage begins: the front end hears of it, then the checks for it run.
  bool Enter(Stage stage) {
    stage_ = stage;
    fe_.OnStage(stage);
    return RunChecks(stage);
  }

  bool RunChecks(Stage stage) {
    for (const auto& [at, check] : checks_) {
      if (at != stage) continue;
      const CheckResult c = check(JobContext{r_, result_});
      // A refusal never reads as success, whatever code it names.
      if (!c.ok)
        return End(JobEnd::kRefusedByCheck, c.code == ReturnCode::kSuccessful ? ReturnCode::kFailed : c.code, c.reason);
    }
    return true;
  }

  bool IdentityBefore() {
    Overall(progress_->Begin(Phase::IdentityBefore));
    if (!r_.identify_before) return true;
    if (!Enter(Stage::IdentityBefore)) return false;
    return ReadIdentityBefore();
  }

  // The device still runs its firmware, if it runs at all. A battery read
  // below the minimum holds the job until it is charged; no reading at all is
  // decided after the image check (DeviceRules), so that nobody is asked
  // about the battery for an image that is refused anyway.
  bool ReadIdentityBefore() {
    for (;;) {
      const forms::t_identity_result read = AwaitIdentity();
      if (Stopped()) return End(JobEnd::kStopped, ReturnCode::kFailed, "stopped while waiting for the unit");
      result_.before = read;
      fe_.OnIdentity(true, read);
      if (!read.read() || !forms::BatteryTooLow(read.identity)) return true;
      const int percent = read.identity.battery_percent;
      if (Stopped() || !fe_.RetryLowBattery(percent))
        return End(JobEnd::kBatteryLow, ReturnCode::kFailed,
                   "the battery is at " + std::to_string(percent) + " %: charge the Kervo to at least " +
                       std::to_string(forms::kMinimumBatteryPercent) + " % before the update");
    }
  }

  forms::t_identity_result AwaitIdentity() {
    for (;;) {
      forms::t_identity_result read = forms::ReadDeviceIdentity(r_.port.text());
      const bool nobody =
          read.status == forms::IdentityStatus::kNoAnswer || read.status == forms::IdentityStatus::kPortFailed;
      if (!r_.identify_waits_for_unit || !nobody || Stopped()) return read;
      // Each silent read waited for its answer already: a short pause.
      std::mutex mu;
      std::unique_lock lock(mu);
      std::condition_variable_any().wait_for(lock, r_.stop, std::chrono::milliseconds(150), [] { return false; });
    }
  }

  // Before anybody puts the device into its programming mode: a file that
  // cannot be flashed must not cost the device its firmware at the erase.
  bool CheckImage() {
    if (!r_.erase_and_program) return true;
    Overall(progress_->Begin(Phase::CheckImage));
    if (!Enter(Stage::CheckImage)) return false;
    const std::string& shown = r_.shown_name.empty() ? r_.hex_path : r_.shown_name;
    if (!read_error_.empty()) {
      const std::string reason = "The firmware file " + shown + " cannot be read for the verify: " + read_error_ + ".";
      fe_.OnEvent(flashseq::StepFailed{FlashStep::CheckImage, ReturnCode::kInvalidFileFormat,
                                       texts::ImageRefused(ReturnCode::kInvalidFileFormat, reason)});
      return End(JobEnd::kImageRefused, ReturnCode::kInvalidFileFormat, reason);
    }
    if (!r_.check_image) return true;
    const flashseq::PreflightExports exports{dm_.DmLoadFile, dm_.DmGetCurrentThreadStatus, dm_.DmGetHexFileInfo,
                                             dm_.DmFreeMemory};
    const flashseq::PreflightResult check =
        flashseq::CheckImage(exports, r_.module_ini, r_.hex_path, r_.stop, r_.shown_name);
    fe_.OnEvent(flashseq::LogEntry{"", std::string("  CheckImage: ") + (check.ok ? "OK" : check.reason)});
    if (check.ok) return true;
    if (Stopped()) return End(JobEnd::kStopped, check.code, check.reason);
    fe_.OnEvent(flashseq::StepFailed{FlashStep::CheckImage, check.code, texts::ImageRefused(check.code, check.reason)});
    return End(JobEnd::kImageRefused, check.code, check.reason);
  }

  // The unit read before against what the image is for, before anybody puts
  // it into its programming mode: nothing of a refused update is erased.
  bool DeviceRules() {
    if (!r_.erase_and_program || r_.hex_path.empty() || !result_.before) return true;
    while (!result_.before->read()) {
      const Unread unread = BatteryUnread(*result_.before);
      if (unread == Unread::kRefused) return false;
      if (unread == Unread::kGoOn) return true;
      if (!ReadIdentityBefore()) return false;  // the user switched it on: read it again
    }
    const forms::t_identity_result& before = *result_.before;
    if (!r_.device_name.empty()) {
      const flashseq::RuleVerdict type = flashseq::CheckDeviceType(before, r_.device_name, r_.memory_variant);
      if (!type.go()) return Refuse(type);
    }
    std::string error;
    const package::ImageVersion image = package::ReadImageVersion(r_.hex_path, &error).value_or(package::ImageVersion{});
    fe_.OnEvent(flashseq::LogEntry{"", "  Version: " + flashseq::VersionStep(before, image)});
    const flashseq::RuleVerdict change = flashseq::CheckVersionChange(before, image, r_.overrides);
    if (change.go() || (!Stopped() && fe_.AllowVersionChange(change.reason))) return true;
    return Refuse(change);
  }

  bool Refuse(const flashseq::RuleVerdict& verdict) {
    result_.refusal = verdict.refusal;
    return End(JobEnd::kRefusedByCheck, ReturnCode::kFailed, verdict.reason);
  }

  // Why the port cannot be used at all; "" when it opens (or is only busy
  // now: it may be free a moment later, and the search tries again).
  std::string PortRefusal() const {
    const std::unique_ptr<plat::SerialPort> line =
        r_.search_options.make_port ? r_.search_options.make_port() : plat::CreateSerialPort();
    const plat::OpenResult opened = line->Open(r_.port.text());
    if (opened.ok() || opened.status == plat::OpenStatus::Busy) return "";
    return opened.message.empty() ? "cannot open " + r_.port.text() : opened.message;
  }

  bool Search() {
    if (!r_.search) return true;
    Overall(progress_->Begin(Phase::Search));
    // A port that cannot be opened fails now, with its reason, before anybody
    // is asked to put the device into its programming mode.
    stage_ = Stage::Search;
    for (std::string refusal = PortRefusal(); !refusal.empty(); refusal = PortRefusal()) {
      if (Stopped() || !fe_.RetrySearch(refusal)) return End(JobEnd::kPortFailed, ReturnCode::kInitComPortError, refusal);
    }
    if (!Enter(Stage::Search)) return false;
    for (;;) {
      const SearchEnd end = SearchOnce();
      if (end.found) return true;
      if (end.stopped || Stopped()) return End(JobEnd::kStopped, ReturnCode::kFailed, "stopped during the search");
      if (!fe_.RetrySearch(end.failure)) {
        if (!end.failure.empty()) return End(JobEnd::kPortFailed, ReturnCode::kInitComPortError, end.failure);
        const std::string within =
            r_.search_limit.count() > 0 ? " within " + std::to_string(r_.search_limit.count()) + " s" : "";
        return End(JobEnd::kNotFound, ReturnCode::kTimeOut, "Kervo not found" + within);
      }
    }
  }

  struct SearchEnd {
    bool found = false;
    bool stopped = false;
    std::string failure;
  };

  SearchEnd SearchOnce() {
    // Shared with the search thread's handler, which may still be leaving
    // when the search object is gone.
    struct Done {
      std::mutex mu;
      std::condition_variable_any cv;
      bool done = false;
    };
    auto done = std::make_shared<Done>();
    search::SearchOptions options = r_.search_options;
    const auto deadline = std::chrono::steady_clock::now() + r_.search_limit;
    if (r_.search_limit.count() > 0) {
      // The clock ends the search; the attempts only count.
      options.attempts = std::numeric_limits<int>::max();
    }
    options.on_attempt = [this, deadline](int number, int attempts, std::chrono::seconds left) {
      if (r_.search_limit.count() > 0) {
        left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        attempts = 0;
      }
      fe_.OnSearchAttempt(number, attempts, left);
    };
    search::TKervoSucheThread search(r_.port, std::move(options));
    search.Start([done](const search::TKervoSucheThread&) {
      {
        std::lock_guard lock(done->mu);
        done->done = true;
      }
      done->cv.notify_all();
    });
    bool stopped = false;
    {
      std::unique_lock lock(done->mu);
      const auto ended = [&] { return done->done; };
      if (r_.search_limit.count() > 0) done->cv.wait_until(lock, r_.stop, deadline, ended);
      else done->cv.wait(lock, r_.stop, ended);
      stopped = !done->done && Stopped();
    }
    search.RequestTerminate();
    search.Join();
    return {search.found(), stopped && !search.found(), search.failure()};
  }

  bool Flash() {
    if (!Enter(Stage::Flash)) return false;
    // The last moment a stop leaves the device untouched.
    if (Stopped()) return End(JobEnd::kStopped, ReturnCode::kFailed, "stopped before the update");
    // The port goes into this run's own copy of the board files; the
    // program directory stays as installed, for root too.
    // Inside the caller's scratch folder where it has one, so that whoever
    // removes that folder (a worker's front end, after a kill) removes this too.
    std::string board_dir;
    if (!r_.scratch_dir.empty()) {
      std::error_code ec;
      board_dir = (std::filesystem::path(r_.scratch_dir) / "run").string();
      std::filesystem::create_directories(board_dir, ec);
    }
    const plat::PrivateBoardCopy board(r_.module_ini, r_.port.text(), board_dir);
    if (!board.ok()) return End(JobEnd::kStepFailed, ReturnCode::kFailed, board.error());
    flashseq::FlashJob job;
    job.module_ini = board.module_ini();
    job.port = r_.port;
    job.hex_path = r_.hex_path;
    job.shown_name = r_.shown_name;
    job.poll_ms = r_.poll_ms;
    job.stop = r_.stop;
    job.check_image = false;  // checked above, before the search
    job.erase_and_program = r_.erase_and_program;
    if (r_.verify || r_.read_out) job.before_exit = [this](flashseq::FlashObserver&) { return ReadBack(); };
    job.last_check = [this](std::string* reason) {
      if ((verify_checked_ || RunChecks(Stage::Verify)) && RunChecks(Stage::Exit)) return ReturnCode::kSuccessful;
      refused_by_check_ = true;
      *reason = result_.reason;
      return result_.code;
    };
    result_.flash = flashseq::RunFlashSequence(dm_, job, *this);
    Record(result_.flash.ok, result_.flash.ok ? "Done" : flashseq::StepName(result_.flash.failed_step));
    if (result_.flash.ok) return true;
    stage_ = StageOf(result_.flash.failed_step);
    if (refused_by_check_) return End(JobEnd::kRefusedByCheck, result_.code, result_.reason);
    if (result_.flash.stopped) return End(JobEnd::kStopped, result_.flash.code, "stopped during the update");
    if (result_.verify.mismatch.count > 0) return End(JobEnd::kVerifyMismatch, ReturnCode::kFailed, MismatchText());
    std::string reason = !verify_reason_.empty() ? verify_reason_ : failure_;
    if (r_.take_library_messages) {
      const std::string said = r_.take_library_messages();
      if (!said.empty()) reason += (reason.empty() ? "" : "\r\n") + said;
    }
    if (reason.empty()) reason = texts::StepFailure(result_.flash.failed_step, result_.flash.code);
    return End(JobEnd::kStepFailed, result_.flash.code, reason);
  }

  static Stage StageOf(FlashStep step) {
    switch (step) {
      case FlashStep::ReadBack: return Stage::Verify;
      case FlashStep::Exit: return Stage::Exit;
      default: return Stage::Flash;
    }
  }

  std::string MismatchText() const {
    char text[128];
    std::snprintf(text, sizeof text, "verify failed: %llu bytes differ, the first at 0x%08X",
                  static_cast<unsigned long long>(result_.verify.mismatch.count),
                  result_.verify.mismatch.first_address);
    return text;
  }

  // While the flash program still answers: the verify, or a read job's read.
  ReturnCode ReadBack() {
    stage_ = Stage::Verify;
    fe_.OnStage(Stage::Verify);
    verify_checked_ = true;
    if (!RunChecks(Stage::Verify)) {
      refused_by_check_ = true;
      return result_.code;
    }
    if (!dm_.CanReadBack()) {
      verify_reason_ = "this download manager cannot read the flash back";
      return ReturnCode::kDmDllError;
    }
    uint64_t before = 0;  // bytes read back before the running segment
    const uint64_t total = std::max<uint64_t>(1, ImageBytes(segments_));
    uint64_t running = 0;
    flashseq::ReadContext rc{&dm_, r_.poll_ms, r_.stop, [&](int percent) {
                               const auto own = static_cast<int>((before + running * percent / 100) * 100 / total);
                               fe_.OnEvent(flashseq::StepProgress{FlashStep::ReadBack, r_.read_out ? percent : own});
                               Overall(progress_->Within(own));
                             }};
    const ReturnCode pw = flashseq::SendPassword(rc, r_.password.value_or(""));
    if (pw != ReturnCode::kSuccessful) {
      verify_reason_ = std::string("the Kervo refused the read password: ") + ReturnCodeName(pw);
      return pw;
    }
    if (r_.read_out) return r_.read_out(rc);
    const std::string scratch = (r_.scratch_dir.empty() ? std::string("/tmp/") : r_.scratch_dir) + "readback.bin";
    for (const flashseq::Segment& s : segments_) {
      running = s.bytes.size();
      std::vector<uint8_t> read;
      const ReturnCode code =
          flashseq::ReadBytes(rc, s.address, static_cast<uint32_t>(s.bytes.size()), scratch, &read);
      if (code != ReturnCode::kSuccessful) {
        verify_reason_ = std::string("reading the flash back failed: ") + ReturnCodeName(code);
        return code;
      }
      flashseq::CountDifferences(s, read, &result_.verify.mismatch);
      before += running;
    }
    std::remove(scratch.c_str());
    result_.verify.run = true;
    if (result_.verify.mismatch.count == 0) return ReturnCode::kSuccessful;
    verify_reason_ = MismatchText();
    return ReturnCode::kFailed;
  }

  bool IdentityAfter() {
    if (!r_.identify_after) return true;
    if (!Enter(Stage::IdentityAfter)) return false;
    // The exit command restarted the device; the update is done only when it
    // runs the version the image carries.
    forms::t_identity_result read = forms::WaitForDeviceIdentity(r_.port.text(), forms::kRestartWaitMs);
    // A unit that states another serial number than before is the next unit
    // on the fixture, not this one restarted: what it says is not this unit's.
    if (read.read() && result_.before && result_.before->read() &&
        read.identity.serial_text != result_.before->identity.serial_text) {
      read.detail = "another unit (" + read.identity.serial_text + ") answered: the fixture was changed";
      read.status = forms::IdentityStatus::kNoAnswer;
      read.identity = {};
    }
    result_.after = read;
    fe_.OnIdentity(false, read);
    if (!r_.erase_and_program || r_.hex_path.empty()) return true;
    std::string error;
    const std::optional<package::ImageVersion> image = package::ReadImageVersion(r_.hex_path, &error);
    const flashseq::ConfirmVerdict verdict =
        flashseq::ConfirmUpdate(read, image.value_or(package::ImageVersion{package::RecordState::kMissing, {}, error}));
    if (verdict.confirmed()) return true;
    // All its work is done: only the unit's answer is missing.
    fe_.OnOverall(progress_->Finish());
    return End(JobEnd::kNotConfirmed, ReturnCode::kFailed, "flashed, not confirmed: " + verdict.reason);
  }

  const burnsuite::DmEntryPoints& dm_;
  const UpdateRequest& r_;
  const std::vector<std::pair<Stage, Check>>& checks_;
  JobFrontEnd& fe_;
  JobResult result_;
  Stage stage_ = Stage::IdentityBefore;
  std::optional<OverallProgress> progress_;
  job::Overall overall_;
  std::vector<flashseq::Segment> segments_;
  std::string read_error_;
  std::string failure_;        // the failed step's message
  std::string verify_reason_;  // why the read-back failed
  bool refused_by_check_ = false;
  bool verify_checked_ = false;  // the checks before Verify ran
};

UpdateJob::UpdateJob(const burnsuite::DmEntryPoints& dm, UpdateRequest request) : dm_(dm), request_(std::move(request)) {}

void UpdateJob::AddCheck(Stage stage, Check check) { checks_.emplace_back(stage, std::move(check)); }

JobResult UpdateJob::Run(JobFrontEnd& front_end) { return Run_(dm_, request_, checks_, front_end).Go(); }

}  // namespace job
