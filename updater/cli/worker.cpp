#include "updater/cli/worker.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "forms/protocol/device_identity.h"
#include "updater/cli/board_files.h"
#include "updater/cli/device_read.h"
#include "updater/cli/exit_codes.h"
#include "updater/cli/hex_image.h"
#include "updater/cli/image_source.h"
#include "updater/cli/job_report.h"
#include "updater/cli/package_commands.h"
#include "updater/flash/flash_sequence.h"
#include "updater/flash/flash_texts.h"
#include "updater/search/kervo_suche_thread.h"
#include "updater/text/text_encoding.h"
#include "platform/serial.h"
#include "support/tools/logger.h"

namespace cli {
namespace {

// The search's probe takes its pause, a read timeout and the ping; a little
// under half a second per attempt.
constexpr int kMsPerSearchAttempt = 450;

bool EndsWithHex(const std::string& path) {
  return path.size() >= 4 && (path.compare(path.size() - 4, 4, ".hex") == 0 || path.compare(path.size() - 4, 4, ".HEX") == 0);
}

class Worker {
 public:
  Worker(const Options& o, std::string program_dir)
      : o_(o), port_(o.ports.front()), program_dir_(std::move(program_dir)),
        report_(port_.text(), stdout, o.worker_job == "read") {}

  int Run() {
    int code = Prepare();
    if (code == kExitOk && o_.identify) code = IdentifyBefore();
    if (code == kExitOk) code = Search();
    if (code == kExitOk) code = RunSequence();
    if (code == kExitOk && o_.identify) IdentifyAfter();
    report_.Result(code, outcome_, message_, mismatch_);
    return code;
  }

 private:
  int Fail(int code, std::string message) {
    message_ = std::move(message);
    return code;
  }

  int Prepare() {
    if (o_.worker_job == "flash") {
      image_ = std::make_unique<ImageSource>(o_.file, ImagePolicyOf(o_, program_dir_));
      if (!image_->ok()) return Fail(kExitSetup, image_->error());
      if (o_.verify) {
        std::string error;
        auto segments = ReadHexSegments(image_->hex_path(), &error);
        if (!segments) return Fail(kExitSetup, error);
        segments_ = std::move(*segments);
      }
    }
    board_ = std::make_unique<PrivateBoardCopy>(flashseq::ModuleIniPath(program_dir_), port_.text());
    if (!board_->ok()) return Fail(kExitSetup, board_->error());
    return kExitOk;
  }

  // Before the search: the device still runs its firmware, if it runs at all.
  int IdentifyBefore() {
    report_.Step("Identify", "Reading the Kervo's identity...");
    const forms::t_identity_result read = forms::ReadDeviceIdentity(port_.text());
    report_.Identity("before", read);
    if (read.read() && forms::BatteryTooLow(read.identity))
      return Fail(kExitBatteryLow, "the battery is at " + std::to_string(read.identity.battery_percent) +
                                       " %: charge the Kervo to at least 25 % before the update");
    return kExitOk;
  }

  // After the exit command the device restarts with the new firmware.
  void IdentifyAfter() {
    report_.Step("Identify", "Waiting for the Kervo to restart...");
    report_.Identity("after", forms::WaitForDeviceIdentity(port_.text(), forms::kRestartWaitMs));
  }

  int Search() {
    if (o_.no_search) return kExitOk;
    report_.Step("Search", "Searching for the Kervo...");
    search::SearchOptions so;
    so.attempts = std::max(1, o_.search_timeout_s * 1000 / kMsPerSearchAttempt);
    auto search = std::make_unique<search::TKervoSucheThread>(port_, so);
    search->Start();
    search->Join();
    if (!search->found()) return Fail(kExitNotFound, "Kervo not found");
    return kExitOk;
  }

  ReturnCode Verify(const ReadContext& rc) {
    const std::string scratch = board_->dir() + "readback.bin";
    for (const Segment& s : segments_) {
      std::vector<uint8_t> read;
      const ReturnCode code = ReadBytes(rc, s.address, static_cast<uint32_t>(s.bytes.size()), scratch, &read);
      if (code != ReturnCode::kSuccessful) return code;
      CountDifferences(s, read, &mismatch_);
    }
    if (mismatch_.count == 0) return ReturnCode::kSuccessful;
    char text[128];
    std::snprintf(text, sizeof text, "verify failed: %llu bytes differ, the first at 0x%08X",
                  static_cast<unsigned long long>(mismatch_.count), mismatch_.first_address);
    message_ = text;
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
    const ReadContext rc{&dm, 50};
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
    job.hex_path = image_ ? image_->hex_path() : "";
    job.erase_and_program = o_.worker_job == "flash";
    if (o_.worker_job == "read" || o_.verify)
      job.before_exit = [&](flashseq::FlashObserver&) { return ReadBack(core.entry_points()); };
    outcome_ = core.Run(job, report_);
    if (outcome_.ok) return kExitOk;
    if (mismatch_.count > 0) return kExitVerifyMismatch;
    if (message_.empty()) message_ = text_encoding::Windows1252ToUtf8(report_.last_error());
    return kExitStepFailed;
  }

  const Options& o_;
  const plat::PortName port_;
  const std::string program_dir_;
  JobReport report_;
  std::unique_ptr<ImageSource> image_;
  std::unique_ptr<PrivateBoardCopy> board_;
  std::vector<Segment> segments_;
  flashseq::FlashOutcome outcome_;
  Mismatch mismatch_;
  std::string message_;
};

}  // namespace

int RunWorker(const Options& options, const std::string& program_dir) {
  // Each worker logs into a file of its own, named after its port.
  support::logger_options lo = support::logger_options::from_process();
  lo.program_base = "firmlift-cli-" + FileNameTag(options.ports.front().text());
  auto logger = std::make_unique<support::Tlogger>(std::move(lo));
  support::set_the_logger(logger.get());
  const int code = Worker(options, program_dir).Run();
  support::set_the_logger(nullptr);
  return code;
}

}  // namespace cli
