#include "updater/cli/worker.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>

#include "forms/protocol/device_identity.h"
#include "updater/cli/board_files.h"
#include "updater/cli/device_read.h"
#include "updater/cli/exit_codes.h"
#include "updater/cli/fixture_probe.h"
#include "updater/cli/hex_image.h"
#include "updater/cli/job_report.h"
#include "updater/cli/json_line.h"
#include "updater/console/stop_signals.h"
#include "updater/flash/flash_sequence.h"
#include "updater/flash/flash_texts.h"
#include "updater/search/kervo_suche_thread.h"
#include "updater/text/text_encoding.h"
#include "platform/event.h"
#include "platform/serial.h"
#include "support/tools/logger.h"

namespace cli {
namespace {

bool EndsWithHex(const std::string& path) {
  return path.size() >= 4 && (path.compare(path.size() - 4, 4, ".hex") == 0 || path.compare(path.size() - 4, 4, ".HEX") == 0);
}

// Waits for the search's end, a stop or the deadline (milliseconds, -1 none).
enum class SearchEnd { kDone, kStopped, kTimeOut };
SearchEnd WaitForSearch(plat::Event& done, plat::Event& stop, int limit_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    int wait = -1;
    if (limit_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return SearchEnd::kTimeOut;
      wait = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
    }
    pollfd fds[2] = {{done.PollFd(), POLLIN, 0}, {stop.PollFd(), POLLIN, 0}};
    if (::poll(fds, 2, wait) < 0) continue;  // EINTR
    if (fds[1].revents != 0) return SearchEnd::kStopped;
    if (fds[0].revents != 0) return SearchEnd::kDone;
  }
}

class Worker {
 public:
  Worker(const Options& o, std::string program_dir, updater::StopSignals& signals, std::string log_file)
      : o_(o), port_(o.ports.front()), program_dir_(std::move(program_dir)), signals_(signals),
        log_file_(std::move(log_file)), report_(port_.text(), stdout, o.worker_job == "read") {
    if (o_.verify) details_.verify = "not run";
    details_.log_file = log_file_;
  }

  int Run() {
    int code = Prepare();
    if (code == kExitOk) code = CheckPort();
    if (code == kExitOk && o_.identify) code = IdentifyBefore();
    if (code == kExitOk) code = Search();
    if (code == kExitOk && o_.gate) code = AwaitGo();
    if (code == kExitOk) code = RunSequence();
    if (code == kExitOk && o_.identify) IdentifyAfter();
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

  int Prepare() {
    if (o_.worker_job == "flash" && o_.verify) {
      std::string error;
      auto segments = ReadHexSegments(o_.file, &error);
      if (!segments) return Fail(kExitSetup, error);
      segments_ = std::move(*segments);
    }
    board_ = std::make_unique<PrivateBoardCopy>(flashseq::ModuleIniPath(program_dir_), port_.text(), o_.work_dir);
    if (!board_->ok()) return Fail(kExitSetup, board_->error());
    return kExitOk;
  }

  // A port that cannot be opened at all fails now, with the reason, instead
  // of after the whole search. (Without the search the login's own open
  // fails at once with it.) A port another program holds may be let go: it
  // is tried again until the search time ends, then refused naming who
  // holds it.
  int CheckPort() {
    if (o_.no_search) return kExitOk;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o_.search_timeout_s);
    bool announced = false;
    for (;;) {
      const std::unique_ptr<plat::SerialPort> line = plat::CreateSerialPort();
      const plat::OpenResult r = line->Open(port_.text());
      if (r.ok()) return kExitOk;
      const std::string why = r.message.empty() ? "cannot open " + port_.text() : r.message;
      if (r.status != plat::OpenStatus::Busy) return Fail(kExitSetup, why);
      if (!announced) report_.Step("Search", "Waiting for the port: " + why);
      announced = true;
      if (std::chrono::steady_clock::now() >= deadline)
        return Fail(kExitSetup, why + " Still so after " + std::to_string(o_.search_timeout_s) +
                                    " s: end that program or choose another port.");
      if (signals_.stop().Wait(500)) return kExitAborted;
    }
  }

  // Before the search: the device still runs its firmware, if it runs at all.
  int IdentifyBefore() {
    report_.Step("Identify", "Reading the Kervo's identity...");
    const forms::t_identity_result read = forms::ReadDeviceIdentity(port_.text());
    report_.Identity("before", read);
    if (read.read()) serial_before_ = read.identity.serial_text;
    if (read.read() && forms::BatteryTooLow(read.identity))
      return Fail(kExitBatteryLow, "the battery is at " + std::to_string(read.identity.battery_percent) +
                                       " %: charge the Kervo to at least 25 % before the update");
    return kExitOk;
  }

  // After the exit command the device restarts with the new firmware.
  // A unit that states another serial number than before is the next unit
  // on the fixture, not this one restarted: what it says is not this unit's.
  void IdentifyAfter() {
    report_.Step("Identify", "Waiting for the Kervo to restart...");
    forms::t_identity_result after = forms::WaitForDeviceIdentity(port_.text(), forms::kRestartWaitMs);
    if (after.read() && !serial_before_.empty() && after.identity.serial_text != serial_before_) {
      after.status = forms::IdentityStatus::kNoAnswer;
      after.detail = "another unit (" + after.identity.serial_text + ") answered: the fixture was changed";
      after.identity = {};
    }
    report_.Identity("after", after);
  }

  // The device is there: nothing is written to it before the front end has
  // opened its record (or refused it). Stdin brings "go" or "refuse REASON".
  int AwaitGo() {
    std::printf("%s\n", EventLine("unit").Add("port", port_.text()).Add("log_file", log_file_).Text().c_str());
    std::fflush(stdout);
    std::string line;
    for (;;) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals_.stop().PollFd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;  // EINTR
      if (fds[1].revents != 0) return kExitAborted;
      char c;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(kExitAborted, "the front end is gone");
      if (c != '\n') {
        if (line.size() < 4096) line += c;
        continue;
      }
      if (line == "go") return kExitOk;
      return Fail(kExitSetup, line.rfind("refuse ", 0) == 0 ? line.substr(7) : "refused by the front end");
    }
  }

  int Search() {
    if (o_.no_search) return kExitOk;
    report_.Step("Search", "Searching for the Kervo...");
    search::SearchOptions so;
    so.attempts = INT_MAX;  // the wall clock ends the search
    if (o_.wait_free) {
      // A station probes an empty fixture for hours: its log keeps a line
      // per change, not one per probe.
      so.log_info = [last = std::string()](const std::string& text) mutable {
        if (text == last) return;
        last = text;
        support::the_logger().log_info(support::the_logger().context_text(), text);
      };
      so.log_error = [last = std::string()](const std::string& text) mutable {
        if (text == last) return;
        last = text;
        support::the_logger().log_exception(support::the_logger().context_text(), text);
      };
    }
    auto search = std::make_unique<search::TKervoSucheThread>(port_, so);
    plat::Event done(true, false);
    search->Start([&done](const search::TKervoSucheThread&) { done.Set(); });
    // A station searches until a device comes or it is stopped.
    const int limit_ms = o_.wait_free ? -1 : o_.search_timeout_s * 1000;
    const SearchEnd end = WaitForSearch(done, signals_.stop(), limit_ms);
    search->RequestTerminate();
    search->Join();
    if (search->found()) return kExitOk;
    if (end == SearchEnd::kStopped) return kExitAborted;
    return Fail(kExitNotFound, "Kervo not found within " + std::to_string(o_.search_timeout_s) + " s");
  }

  ReturnCode Verify(const ReadContext& rc) {
    const std::string scratch = board_->dir() + "readback.bin";
    details_.verify = "failed";
    for (const Segment& s : segments_) {
      std::vector<uint8_t> read;
      const ReturnCode code = ReadBytes(rc, s.address, static_cast<uint32_t>(s.bytes.size()), scratch, &read);
      if (code != ReturnCode::kSuccessful) return code;
      CountDifferences(s, read, &details_.mismatch);
    }
    if (details_.mismatch.count == 0) {
      details_.verify = "ok";
      return ReturnCode::kSuccessful;
    }
    details_.verify = "mismatch";
    char text[128];
    std::snprintf(text, sizeof text, "verify failed: %llu bytes differ, the first at 0x%08X",
                  static_cast<unsigned long long>(details_.mismatch.count), details_.mismatch.first_address);
    details_.message = text;
    return ReturnCode::kFailed;
  }

  ReturnCode ReadOut(const ReadContext& rc) {
    uint32_t first = 0, last = 0;
    if (o_.range) {
      std::tie(first, last) = *o_.range;
    } else {
      const std::vector<Bank> banks = ReadBanks(board_->module_ini());
      if (banks.empty()) return ReturnCode::kMissingInformation;
      first = banks.front().first;
      last = banks.front().last;
    }
    return ReadToFile(rc, first, last - first + 1, o_.file, EndsWithHex(o_.file) ? SaveFormat::kHex : SaveFormat::kBinary);
  }

  ReturnCode ReadBack(const burnsuite::DmEntryPoints& dm) {
    if (!dm.CanReadBack()) return ReturnCode::kDmDllError;
    ReadContext rc{&dm, 50, signals_.token(), [this](int percent) { report_.Progress(percent); }};
    const ReturnCode pw = SendPassword(rc, *o_.password);
    if (pw != ReturnCode::kSuccessful) return pw;
    return o_.worker_job == "flash" ? Verify(rc) : ReadOut(rc);
  }

  int RunSequence() {
    const flashseq::FlashCore core(program_dir_);
    if (!core.bound()) return Fail(kExitSetup, core.BindingFailureText() + " (" + core.BindingErrorDetail() + ")");
    flashseq::FlashJob job;
    job.module_ini = board_->module_ini();
    job.port = port_;
    job.hex_path = o_.worker_job == "flash" ? o_.file : "";
    job.erase_and_program = o_.worker_job == "flash";
    // The front end checked the image once, before any worker started.
    job.check_image = false;
    job.stop = signals_.token();
    if (o_.worker_job == "read" || o_.verify)
      job.before_exit = [&](flashseq::FlashObserver&) { return ReadBack(core.entry_points()); };
    outcome_ = core.Run(job, report_);
    if (outcome_.ok) return kExitOk;
    if (outcome_.stopped) return kExitAborted;
    if (details_.mismatch.count > 0) return kExitVerifyMismatch;
    if (details_.message.empty()) details_.message = text_encoding::Windows1252ToUtf8(report_.last_error());
    return kExitStepFailed;
  }

  const Options& o_;
  const plat::PortName port_;
  const std::string program_dir_;
  updater::StopSignals& signals_;
  const std::string log_file_;
  JobReport report_;
  std::unique_ptr<PrivateBoardCopy> board_;
  std::vector<Segment> segments_;
  flashseq::FlashOutcome outcome_;
  ResultDetails details_;
  std::string serial_before_;  // what --identify read before the update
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
