#include "updater/cli/worker.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <memory>

#include "updater/cli/board_files.h"
#include "updater/cli/exit_codes.h"
#include "updater/cli/fixture_probe.h"
#include "updater/cli/job_report.h"
#include "updater/console/recording_dialog_host.h"
#include "updater/console/stop_signals.h"
#include "updater/flash/device_read.h"
#include "updater/flash/flash_sequence.h"
#include "updater/job/update_job.h"
#include "updater/text/text_encoding.h"
#include "platform/dialog.h"
#include "support/tools/logger.h"

namespace cli {
namespace {

bool EndsWithHex(const std::string& path) {
  return path.size() >= 4 && (path.compare(path.size() - 4, 4, ".hex") == 0 || path.compare(path.size() - 4, 4, ".HEX") == 0);
}

// A start the library refused because a part of the program is missing or
// damaged is the set-up's fault, not the line's: no retry helps.
bool SetupCode(ReturnCode code) {
  switch (code) {
    case ReturnCode::kCommandDllNotFound:
    case ReturnCode::kCommandDllError:
    case ReturnCode::kNetworkDllNotFound:
    case ReturnCode::kNetworkDllError:
    case ReturnCode::kDmDllNotFound:
    case ReturnCode::kDmDllError: return true;
    default: return false;
  }
}

int ExitCode(const job::JobResult& r) {
  switch (r.end) {
    case job::JobEnd::kOk: return kExitOk;
    case job::JobEnd::kNotFound: return kExitNotFound;
    case job::JobEnd::kBatteryLow: return kExitBatteryLow;
    case job::JobEnd::kVerifyMismatch: return kExitVerifyMismatch;
    case job::JobEnd::kStopped: return kExitAborted;
    case job::JobEnd::kStepFailed: return SetupCode(r.code) ? kExitSetup : kExitStepFailed;
    case job::JobEnd::kImageRefused:
    case job::JobEnd::kPortFailed:
    case job::JobEnd::kRefusedByCheck: break;
  }
  return kExitSetup;
}

// One device's job: the update job on a private copy of the board files; the
// worker only shows its events as JSON lines and maps its end to a code.
class Worker {
 public:
  Worker(const Options& o, std::string program_dir, updater::StopSignals& signals, std::string log_file)
      : o_(o), port_(o.ports.front()), program_dir_(std::move(program_dir)), signals_(signals),
        log_file_(std::move(log_file)), report_(port_.text(), stdout, o.worker_job == "read") {
    if (o_.verify) details_.verify = "not run";
    details_.log_file = log_file_;
    plat::RegisterDialogHost(&dialogs_);
  }
  ~Worker() { plat::RegisterDialogHost(nullptr); }

  int Run() {
    int code = RunJob();
    if (signals_.stopping() && code != kExitOk && code != kExitUsage && code != kExitSetup) {
      code = kExitAborted;
      details_.message = "stopped by " + StopCause();
    }
    report_.Result(code, outcome_, details_);
    return code;
  }

 private:
  int Fail(int code, std::string message) {
    details_.message = std::move(message);
    return code;
  }

  std::string StopCause() const {
    const int sig = signals_.signal();
    if (sig == 0) return "a stop request";
    if (sig == updater::kParentGoneSignal) return "the end of its front end";
    return std::string("signal ") + (sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : std::to_string(sig));
  }

  // A read job's work: the range asked for, or the first bank, into the file.
  ReturnCode ReadOut(const flashseq::ReadContext& rc) {
    uint32_t first = 0, last = 0;
    if (o_.range) {
      std::tie(first, last) = *o_.range;
    } else {
      const std::vector<Bank> banks = ReadBanks(board_->module_ini());
      if (banks.empty()) return ReturnCode::kMissingInformation;
      first = banks.front().first;
      last = banks.front().last;
    }
    return flashseq::ReadToFile(rc, first, last - first + 1, o_.file,
                                EndsWithHex(o_.file) ? flashseq::SaveFormat::kHex : flashseq::SaveFormat::kBinary);
  }

  int RunJob() {
    board_ = std::make_unique<PrivateBoardCopy>(flashseq::ModuleIniPath(program_dir_), port_.text(), o_.work_dir);
    if (!board_->ok()) return Fail(kExitSetup, board_->error());
    const flashseq::FlashCore core(program_dir_);
    if (!core.bound()) return Fail(kExitSetup, core.BindingFailureText() + " (" + core.BindingErrorDetail() + ")");
    const bool flash = o_.worker_job == "flash";
    job::UpdateRequest request;
    request.module_ini = board_->module_ini();
    request.port = port_;
    request.hex_path = flash ? o_.file : "";
    request.identify_before = request.identify_after = o_.identify;
    // The front end checked the image once, before any worker started.
    request.check_image = false;
    request.search = !o_.no_search;
    // A station searches until a device comes or it is stopped.
    if (!o_.wait_free) request.search_limit = std::chrono::seconds(o_.search_timeout_s);
    else request.search_options.attempts = std::numeric_limits<int>::max();
    request.erase_and_program = flash;
    request.verify = flash && o_.verify;
    request.password = o_.password;
    if (!flash) request.read_out = [this](const flashseq::ReadContext& rc) { return ReadOut(rc); };
    request.scratch_dir = board_->dir();
    request.stop = signals_.token();
    request.take_library_messages = [this] { return dialogs_.Take(); };
    job::UpdateJob update(core.entry_points(), std::move(request));
    const job::JobResult result = update.Run(report_);
    outcome_ = result.flash;
    details_.mismatch = result.verify.mismatch;
    if (o_.verify && result.stage >= job::Stage::Verify)
      details_.verify = result.verify.run ? (result.verify.mismatch.count == 0 ? "ok" : "mismatch") : "failed";
    if (result.ok()) return kExitOk;
    details_.message = text_encoding::Windows1252ToUtf8(result.reason);
    return ExitCode(result);
  }

  const Options& o_;
  const plat::PortName port_;
  const std::string program_dir_;
  updater::StopSignals& signals_;
  const std::string log_file_;
  JobReport report_;
  // The libraries' boxes: on standard error, and into the failure's message.
  updater::RecordingDialogHost dialogs_;
  std::unique_ptr<PrivateBoardCopy> board_;
  flashseq::FlashOutcome outcome_;
  ResultDetails details_;
};

// Dies with the front end: the kernel sends the parent-death signal, which
// stops the job in order. A front end already gone before this ran is
// noticed here.
void FollowFrontEnd(const Options& o, updater::StopSignals& signals) {
  ::prctl(PR_SET_PDEATHSIG, updater::kParentGoneSignal);
  if (o.parent_pid != 0 && ::getppid() != o.parent_pid) signals.RequestStop();
}

}  // namespace

int RunWorker(const Options& options, const std::string& program_dir) {
  // Nobody may read our reports any more; the job still ends in order.
  ::signal(SIGPIPE, SIG_IGN);
  // The second signal ends at once; the front end removes the private folder.
  updater::StopSignals signals([] { ::_exit(kExitAborted); }, true);
  FollowFrontEnd(options, signals);
  if (options.worker_job == "wait-free") {
    JobReport report(options.ports.front().text(), stdout);
    report.Step("Remove", "Take the device off the fixture");
    return WaitUntilFixtureFree(options.ports.front().text(), signals.stop()) ? kExitOk : kExitAborted;
  }
  // Each worker logs into a file of its own, named after its port.
  support::logger_options lo = support::logger_options::from_process();
  lo.program_base = "firmlift-cli-" + FileNameTag(options.ports.front().text());
  auto logger = std::make_unique<support::Tlogger>(std::move(lo));
  support::set_the_logger(logger.get());
  const int code = Worker(options, program_dir, signals, logger->log_file_path()).Run();
  support::set_the_logger(nullptr);
  return code;
}

}  // namespace cli
