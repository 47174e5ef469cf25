#include "updater/flash/flash_sequence.h"

#include "updater/binding/dm_start.h"
#include "updater/flash/flash_texts.h"
#include "updater/flash/preflight.h"
#include "platform/profile.h"
#include "platform/state_layout.h"

namespace flashseq {
namespace {

class Runner {
 public:
  Runner(const burnsuite::DmEntryPoints& dm, const FlashJob& job, FlashObserver& o) : dm_(dm), job_(job), o_(o) {}

  FlashOutcome Run() {
    // Only a job that writes the image needs one that can be written.
    if (job_.erase_and_program && !CheckImage()) return outcome_;
    if (!Go(FlashStep::Login) || !Login()) return outcome_;
    const bool done = Go(FlashStep::FindFlashLib) && FindAndSelect() &&
                      (!job_.erase_and_program || (Go(FlashStep::EraseChip) && EraseChip() &&
                                                   Go(FlashStep::LoadFile) && LoadFile() &&
                                                   Go(FlashStep::ProgFlash) && ProgFlash())) &&
                      Go(FlashStep::ReadBack) && BeforeExit() && LastCheck();
    if (!done) {
      // A stopped job still leaves the flash program, so the device is in a known state.
      if (outcome_.stopped) LeaveAfterStop();
      return outcome_;
    }
    if (!Exit()) return outcome_;
    outcome_.ok = true;
    return outcome_;
  }

 private:
  ReturnCode Status() { return ReturnCodeFromRaw(dm_.DmGetCurrentThreadStatus()); }
  bool StopAsked() const { return job_.stop.stop_requested(); }

  // Before a step: a stop asked for ends the job here.
  bool Go(FlashStep next) {
    if (!StopAsked()) return true;
    outcome_.stopped = true;
    outcome_.failed_step = next;
    outcome_.code = ReturnCode::kFailed;
    Log(std::string("stopped before ") + texts::ExportName(next));
    return false;
  }
  void ShowProgress(FlashStep step) { o_.OnEvent(StepProgress{step, dm_.DmGetProgress() & 0xFF}); }
  void Log(std::string message, std::string context = "") { o_.OnEvent(LogEntry{std::move(context), std::move(message)}); }

  void Begin(FlashStep step, const std::string& ids = "") {
    o_.OnEvent(StepStarted{step, texts::StepMemo(step, ids)});
    Log(texts::BeforeCall(step, job_.hex_path));
  }

  bool Fail(FlashStep step, ReturnCode code, std::string message) {
    outcome_.failed_step = step;
    outcome_.code = code;
    o_.OnEvent(StepFailed{step, code, std::move(message)});
    return false;
  }

  bool Finish(FlashStep step, ReturnCode code) {
    Log(texts::ReturnCodeLine(code));
    o_.OnEvent(StepFinished{step, code});
    // A stopped operation ends the job whatever code it left.
    if (outcome_.stopped) {
      outcome_.failed_step = step;
      outcome_.code = code;
      return false;
    }
    if (code == ReturnCode::kSuccessful) return true;
    return Fail(step, code, texts::StepFailure(step, code));
  }

  // Starts an operation and waits for its end, showing its progress
  // meanwhile. A start the library refused ends the step with the start's
  // code; a stop asks the operation to stop and ends the job at this step.
  ReturnCode StartAndWait(FlashStep step, std::chrono::milliseconds limit, const std::function<int32_t()>& start) {
    const burnsuite::DmStatus s = burnsuite::StartAndWait(
        dm_, texts::ExportName(step),
        [&] {
          const int32_t raw = start();
          // The programming has no "Nach" line of its own.
          if (step != FlashStep::ProgFlash) Log(texts::AfterCall(step));
          return raw;
        },
        {std::chrono::milliseconds(job_.poll_ms), limit}, job_.stop, [&] {
          ShowProgress(step);
          Log(texts::StillRunning(step));
        });
    if (s.stopped()) outcome_.stopped = true;
    if (s.start_refused) Log(s.reason);
    return s.code;
  }

  // Before the device is touched: a file that cannot be flashed must not
  // cost the device its firmware at the erase step.
  bool CheckImage() {
    if (!job_.check_image) return true;
    Begin(FlashStep::CheckImage);
    const PreflightExports exports{dm_.DmLoadFile, dm_.DmGetCurrentThreadStatus, dm_.DmGetHexFileInfo,
                                   dm_.DmFreeMemory};
    const PreflightResult check =
        flashseq::CheckImage(exports, job_.module_ini, job_.hex_path, job_.stop, job_.shown_name);
    Log(std::string("  CheckImage: ") + (check.ok ? "OK" : check.reason));
    o_.OnEvent(StepFinished{FlashStep::CheckImage, check.code});
    if (check.ok) return true;
    return Fail(FlashStep::CheckImage, check.code, texts::ImageRefused(check.code, check.reason));
  }

  bool Login() {
    if (!plat::FileWritable(job_.module_ini)) {
      return Fail(FlashStep::Login, ReturnCode::kFailed, texts::ReadOnlyModuleIni(job_.module_ini));
    }
    if (!job_.port) return Fail(FlashStep::Login, ReturnCode::kInvalidComPort, plat::PortNameRefusal(""));
    plat::WriteProfileString(job_.module_ini, "RS232", "COM", job_.port->text());
    Begin(FlashStep::Login);
    LoginInfo login{};
    ThreadInfo thread{};
    return Finish(FlashStep::Login, StartAndWait(FlashStep::Login, burnsuite::kLoginLimit, [&] {
                    return dm_.DmLogin(job_.module_ini.c_str(), &login, &thread);
                  }));
  }

  bool FindAndSelect() {
    o_.OnEvent(StepProgress{FlashStep::FindFlashLib, 0});
    Begin(FlashStep::FindFlashLib);
    FlashLibRequest request{};
    FlashLibInfo info{};
    if (!Finish(FlashStep::FindFlashLib, ReturnCodeFromRaw(dm_.DmFindFlashLib(&request, &info)))) return false;
    const std::string ids = texts::FlashLibIds(info.id[0], info.id[3]);
    o_.OnEvent(StepStarted{FlashStep::SelectFlashLib, texts::StepMemo(FlashStep::SelectFlashLib, ids)});
    Log(ids, "FindFlashLib");
    Log(texts::BeforeCall(FlashStep::SelectFlashLib));
    FlashLibSelection selection{info.id[0], info.id[3]};
    return Finish(FlashStep::SelectFlashLib, ReturnCodeFromRaw(dm_.DmSelectFlashLib(&selection)));
  }

  bool EraseChip() {
    Begin(FlashStep::EraseChip);
    EraseResult result{};
    return Finish(FlashStep::EraseChip, ReturnCodeFromRaw(dm_.DmEraseChip(&result)));
  }

  bool LoadFile() {
    Begin(FlashStep::LoadFile);
    ThreadInfo thread{};
    const ReturnCode code = StartAndWait(FlashStep::LoadFile, burnsuite::kLoadImageLimit,
                                         [&] { return dm_.DmLoadFile(job_.hex_path.c_str(), 0, &thread); });
    o_.OnEvent(StepProgress{FlashStep::LoadFile, 0});
    return Finish(FlashStep::LoadFile, code);
  }

  bool ProgFlash() {
    Begin(FlashStep::ProgFlash);
    ThreadInfo thread{};
    const ReturnCode code =
        StartAndWait(FlashStep::ProgFlash, burnsuite::kDeviceLimit, [&] { return dm_.DmProgFlash(0, &thread); });
    // The last poll may have read the progress just before the end.
    if (code == ReturnCode::kSuccessful) o_.OnEvent(StepProgress{FlashStep::ProgFlash, 100});
    return Finish(FlashStep::ProgFlash, code);
  }

  // The hook reports its own failure text; the board is left in its flash
  // program, as after any failed step.
  bool BeforeExit() {
    if (!job_.before_exit) return true;
    o_.OnEvent(StepStarted{FlashStep::ReadBack, texts::StepMemo(FlashStep::ReadBack)});
    const ReturnCode code = job_.before_exit(o_);
    o_.OnEvent(StepFinished{FlashStep::ReadBack, code});
    if (code == ReturnCode::kSuccessful) return true;
    outcome_.stopped = StopAsked();
    outcome_.failed_step = FlashStep::ReadBack;
    outcome_.code = code;
    return false;
  }

  bool LastCheck() {
    if (!job_.last_check) return true;
    std::string reason;
    const ReturnCode code = job_.last_check(&reason);
    if (code == ReturnCode::kSuccessful) return true;
    outcome_.stopped = StopAsked();
    return Fail(FlashStep::Exit, code, reason);
  }

  // The exit command after a stop; the job stays failed at the step it was in.
  void LeaveAfterStop() {
    const FlashOutcome at_stop = outcome_;
    outcome_.stopped = false;
    o_.OnEvent(StepStarted{FlashStep::Exit, {"Stopped: leaving the flash program"}});
    Log(texts::BeforeCall(FlashStep::Exit));
    ExitRequest request{1, 0};
    const ReturnCode code = ReturnCodeFromRaw(dm_.DmExitBurnsuite(&request));
    Log(texts::ReturnCodeLine(code));
    o_.OnEvent(StepFinished{FlashStep::Exit, code});
    outcome_ = at_stop;
  }

  bool Exit() {
    Begin(FlashStep::Exit);
    ExitRequest request{1, 0};
    return Finish(FlashStep::Exit, ReturnCodeFromRaw(dm_.DmExitBurnsuite(&request)));
  }

  const burnsuite::DmEntryPoints& dm_;
  const FlashJob& job_;
  FlashObserver& o_;
  FlashOutcome outcome_;
};

}  // namespace

const char* StepName(FlashStep step) { return texts::ExportName(step); }

FlashOutcome RunFlashSequence(const burnsuite::DmEntryPoints& dm, const FlashJob& job, FlashObserver& observer) {
  return Runner(dm, job, observer).Run();
}

std::string ModuleIniPath(const std::string& program_dir) { return plat::WritableModuleIni(program_dir); }

FlashCore::FlashCore(const std::string& program_dir) : library_(program_dir) {}

FlashOutcome FlashCore::Run(const FlashJob& job, FlashObserver& observer) const {
  return RunFlashSequence(library_.entry_points(), job, observer);
}

PreflightResult FlashCore::CheckImage(const std::string& module_ini, const std::string& hex_path,
                                      std::stop_token stop, const std::string& shown_name) const {
  const burnsuite::DmEntryPoints& dm = library_.entry_points();
  return flashseq::CheckImage({dm.DmLoadFile, dm.DmGetCurrentThreadStatus, dm.DmGetHexFileInfo, dm.DmFreeMemory},
                              module_ini, hex_path, std::move(stop), shown_name);
}

}  // namespace flashseq
