#include "updater/cli/worker.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>

#include "updater/cli/board_files.h"
#include "updater/cli/exit_codes.h"
#include "updater/cli/fixture_probe.h"
#include "updater/cli/job_report.h"
#include "updater/cli/json_line.h"
#include "updater/console/recording_dialog_host.h"
#include "updater/console/stop_signals.h"
#include "updater/flash/device_read.h"
#include "updater/flash/flash_sequence.h"
#include "updater/job/port_record.h"
#include "updater/job/update_job.h"
#include "updater/package/manifest.h"
#include "updater/text/text_encoding.h"
#include "platform/dialog.h"
#include "platform/serial.h"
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
    case job::JobEnd::kNotConfirmed: return kExitNotConfirmed;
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
    if (o_.wait_free) report_.LogEventsOnce();
    details_.log_file = log_file_;
    plat::RegisterDialogHost(&dialogs_);
  }
  ~Worker() { plat::RegisterDialogHost(nullptr); }

  // The serial number the unit stated before its update ("": not read).
  const std::string& unit_serial() const { return unit_serial_; }

  int Run() {
    int code = CheckPort();
    if (code == kExitOk) code = RunJob();
    if (gate_stopped_) code = kExitAborted;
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

  // A port another program holds may be let go: it is tried again until the
  // search time ends, then refused naming who holds it. (The job refuses a
  // port that cannot be opened at all.)
  int CheckPort() {
    if (o_.no_search) return kExitOk;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o_.search_timeout_s);
    bool announced = false;
    for (;;) {
      const std::unique_ptr<plat::SerialPort> line = plat::CreateSerialPort();
      const plat::OpenResult r = line->Open(port_.text());
      if (r.status != plat::OpenStatus::Busy) return kExitOk;
      const std::string why = r.message.empty() ? "cannot open " + port_.text() : r.message;
      if (!announced) report_.Step("Search", "Waiting for the port: " + why);
      announced = true;
      if (std::chrono::steady_clock::now() >= deadline)
        return Fail(kExitSetup, why + " Still so after " + std::to_string(o_.search_timeout_s) +
                                    " s: end that program or choose another port.");
      if (signals_.stop().Wait(500)) return kExitAborted;
    }
  }

  // The device is there: nothing is written to it before the front end has
  // opened its record (or refused it). Stdin brings "go" or "refuse REASON".
  job::CheckResult AwaitGo() {
    std::printf("%s\n", EventLine("unit").Add("port", port_.text()).Add("log_file", log_file_).Text().c_str());
    std::fflush(stdout);
    std::string line;
    for (;;) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals_.stop().PollFd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;  // EINTR
      if (fds[1].revents != 0) {
        gate_stopped_ = true;
        return {false, ReturnCode::kFailed, "stopped before the flash"};
      }
      char c;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        gate_stopped_ = true;
        return {false, ReturnCode::kFailed, "the front end is gone"};
      }
      if (c != '\n') {
        if (line.size() < 4096) line += c;
        continue;
      }
      if (line == "go") return {};
      return {false, ReturnCode::kFailed, line.rfind("refuse ", 0) == 0 ? line.substr(7) : "refused by the front end"};
    }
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
    request.identify_waits_for_unit = o_.wait_free;
    // The front end checked the image once, before any worker started.
    request.check_image = false;
    request.search = !o_.no_search;
    // A station searches until a device comes or it is stopped.
    if (!o_.wait_free) request.search_limit = std::chrono::seconds(o_.search_timeout_s);
    else request.search_options.attempts = std::numeric_limits<int>::max();
    if (o_.wait_free) {
      // A station probes an empty fixture for hours: its log keeps a line
      // per change, not one per probe.
      request.search_options.log_info = [last = std::string()](const std::string& text) mutable {
        if (text == last) return;
        last = text;
        support::the_logger().log_info(support::the_logger().context_text(), text);
      };
      request.search_options.log_error = [last = std::string()](const std::string& text) mutable {
        if (text == last) return;
        last = text;
        support::the_logger().log_exception(support::the_logger().context_text(), text);
      };
    }
    request.erase_and_program = flash;
    request.verify = flash && o_.verify;
    request.password = o_.password;
    if (!flash) request.read_out = [this](const flashseq::ReadContext& rc) { return ReadOut(rc); };
    request.scratch_dir = board_->dir();
    request.stop = signals_.token();
    request.take_library_messages = [this] { return dialogs_.Take(); };
    request.device_name = package::kDeviceName;
    request.memory_variant = o_.memory_variant;
    request.overrides.allow_older = o_.allow_older;
    request.overrides.allow_reinstall = o_.allow_reinstall;
    request.overrides.skip_battery_check = o_.skip_battery_check;
    // A unit asked for its battery must give a reading, or the user says it
    // is charged (--skip-battery-check).
    request.battery = flashseq::BatteryReading::kRequired;
    request.port_record = job::PortRecordFile(port_.text());
    job::UpdateJob update(core.entry_points(), std::move(request));
    if (o_.gate) update.AddCheck(job::Stage::Flash, [this](const job::JobContext&) { return AwaitGo(); });
    const job::JobResult result = update.Run(report_);
    if (result.before && result.before->read()) unit_serial_ = result.before->identity.serial_text;
    outcome_ = result.flash;
    details_.mismatch = result.verify.mismatch;
    if (o_.verify && result.stage >= job::Stage::Verify)
      details_.verify = result.verify.run ? (result.verify.mismatch.count == 0 ? "ok" : "mismatch") : "failed";
    if (result.ok()) return kExitOk;
    details_.message = text_encoding::Windows1252ToUtf8(result.reason + flashseq::OverrideHint(result.refusal));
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
  bool gate_stopped_ = false;  // stopped while waiting for the front end's answer
  std::string unit_serial_;
};

// A station's fixture, free again: the probe begins right after the unit's
// end, so a fixture emptied only for a moment is seen.
int AwaitFixtureFree(const Options& options, updater::StopSignals& signals, const std::string& unit_serial) {
  JobReport report(options.ports.front().text(), stdout);
  report.Step("Remove", "Take the device off the fixture");
  FreeWait how;
  how.identify = options.identify;
  how.unit_serial = unit_serial;
  return WaitUntilFixtureFree(options.ports.front().text(), signals.stop(), how) ? kExitOk : kExitAborted;
}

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
  if (options.worker_job == "wait-free") return AwaitFixtureFree(options, signals, options.serial);
  // Each worker logs into a file of its own, named after its port.
  support::logger_options lo = support::logger_options::from_process();
  lo.program_base = "firmlift-cli-" + FileNameTag(options.ports.front().text());
  auto logger = std::make_unique<support::Tlogger>(std::move(lo));
  support::set_the_logger(logger.get());
  Worker worker(options, program_dir, signals, logger->log_file_path());
  const int code = worker.Run();
  support::set_the_logger(nullptr);
  // A station's unit that was there waits, after its result, to be taken
  // off (the front end may end this wait: a retry, a stop).
  const bool had_unit = code != kExitAborted && code != kExitSetup && code != kExitUsage;
  if (options.wait_free && had_unit && !signals.stopping()) AwaitFixtureFree(options, signals, worker.unit_serial());
  return code;
}

}  // namespace cli
