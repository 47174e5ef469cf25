#include "updater/unattended/unattended_update.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "updater/flash/console_report.h"
#include "updater/flash/flash_sequence.h"
#include "updater/flash/flash_texts.h"
#include "updater/job/port_record.h"
#include "updater/job/program_files.h"
#include "updater/job/update_job.h"
#include "updater/package/firmware_package.h"
#include "updater/package/package_check.h"
#include "updater/package/trust.h"
#include "platform/dialog.h"
#include "support/tools/logger.h"

namespace unattended {
namespace {

namespace texts = flashseq::texts;

constexpr const char* kCaption = "Firmlift";

void Box(const std::string& text, plat::Buttons buttons = plat::Buttons::Ok, plat::Icon icon = plat::Icon::Error) {
  plat::MessageBox(text, kCaption, buttons, icon);
}

// The log keeps the wizard's step names, so a field log reads the same
// whichever way the update ran.
void Log(const std::string& text) {
  support::Tlogger& logger = support::the_logger();
  logger.log_info(logger.context_text(), text);
}

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the job tells, as lines on stdout.
class Report : public job::JobFrontEnd {
 public:
  explicit Report(flashseq::ConsoleReport& out) : out_(out) {}

  void OnEvent(const flashseq::FlashEvent& event) override {
    if (const auto* started = std::get_if<flashseq::StepStarted>(&event)) {
      for (const std::string& line : started->memo_lines) out_.MemoLine(line);
    } else if (const auto* log = std::get_if<flashseq::LogEntry>(&event)) {
      support::Tlogger& logger = support::the_logger();
      logger.log_info(log->context.empty() ? logger.context_text() : log->context, log->message);
    } else if (const auto* failed = std::get_if<flashseq::StepFailed>(&event)) {
      out_.Break();
      Box(failed->message);
      failure_shown_ = true;
    }
  }

  // A step that failed without a box of its own (the verify, a refusing
  // check) still says why.
  void ShowReason(const job::JobResult& r) {
    if (failure_shown_ || r.reason.empty()) return;
    switch (r.end) {
      case job::JobEnd::kOk:
      case job::JobEnd::kStopped:
      case job::JobEnd::kNotFound:
      case job::JobEnd::kPortFailed: return;  // the question said why
      case job::JobEnd::kNotConfirmed:
        // Written and restarted, but not seen running: said, not a failure box.
        out_.Break();
        out_.MemoLine(r.reason);
        return;
      default: break;
    }
    out_.Break();
    Box(r.reason + flashseq::OverrideHint(r.refusal));
  }

  void OnStage(job::Stage stage) override {
    {
      std::lock_guard lock(mu_);
      stage_ = stage;
    }
    switch (stage) {
      case job::Stage::CheckImage: Log("TfmFirmlift.ZweitenSchrittZeigen"); break;
      case job::Stage::Search:
        out_.MemoLine(texts::kProgrammingModeTitle);
        for (const std::string& line : texts::ProgrammingModeSteps()) out_.MemoLine(line);
        Log("TfmFirmlift.DrittenSchrittZeigen");
        out_.MemoLine(texts::kSearching);
        break;
      case job::Stage::Flash:
        Log("TfmFirmlift.ThreadBeendet");
        Log("TfmFirmlift.ThreadBeendet [Kervo gefunden -> FLASHEN]");
        Log("TfmFirmlift.ViertenSchrittZeigen");
        out_.MemoLine(texts::kNowFlashing);
        break;
      case job::Stage::IdentityAfter: out_.MemoLine(texts::kWaitingForRestart); break;
      default: break;
    }
  }

  void OnIdentity(bool before, const forms::t_identity_result& read) override {
    if (before) {
      // A unit in its loader or silent is said by the notice that follows.
      if (read.read()) out_.MemoLine(texts::IdentityBefore(forms::IdentityLine(read.identity)));
      Log("TfmFirmlift.OnIdentityRead " + (read.read() ? forms::IdentityLine(read.identity) : read.detail));
      return;
    }
    out_.MemoLine(read.read() ? texts::IdentityAfter(forms::IdentityLine(read.identity)) : texts::kIdentityAfterNotRead);
  }

  void OnNotice(const std::string& text) override {
    Log("TfmFirmlift.OnNotice " + text);
    out_.MemoLine(text);
  }

  void OnSearchAttempt(int number, int attempts, std::chrono::seconds left) override {
    // A line now and then, not one per attempt.
    if (number != 1 && number % 25 != 0) return;
    char text[96];
    const auto s = static_cast<int>(left.count());
    std::snprintf(text, sizeof text, "attempt %d of %d, at most %d:%02d left", number, attempts, s / 60, s % 60);
    out_.MemoLine(text);
  }

  void OnOverall(const job::Overall& o) override { out_.Progress(o.percent, o.eta_s); }

  bool RetrySearch(const std::string& reason) override {
    Log("TfmFirmlift.ThreadBeendet");
    out_.Break();
    // A port that cannot be opened says why before the question.
    const std::string question = reason.empty() ? texts::kNotFoundRetry : reason + "\r\n" + texts::kNotFoundRetry;
    if (plat::MessageBox(question, kCaption, plat::Buttons::OkCancel, plat::Icon::Warning) != plat::Answer::Ok)
      return false;
    Log("TfmFirmlift.DrittenSchrittZeigen");
    out_.MemoLine(texts::kSearching);
    return true;
  }

  // A stop signal: before the flash the job ends as Cancel does; once the
  // flash began the update runs to its end.
  void RequestStop(std::stop_source& stop) {
    std::lock_guard lock(mu_);
    if (stage_ >= job::Stage::Flash) {
      out_.MemoLine(texts::kStopAfterUpdate);
      return;
    }
    if (stop.stop_requested()) return;
    out_.MemoLine(texts::kStopBeforeFlash);
    stop.request_stop();
  }

 private:
  flashseq::ConsoleReport& out_;
  std::mutex mu_;
  job::Stage stage_ = job::Stage::IdentityBefore;
  bool failure_shown_ = false;
};

int ExitCode(const job::JobResult& r) {
  switch (r.end) {
    case job::JobEnd::kOk: return updater::kExitOk;
    // A good flash whose device stays silent keeps the exit code of a good
    // flash; the output says "not confirmed".
    case job::JobEnd::kNotConfirmed: return updater::kExitOk;
    case job::JobEnd::kStopped:
      // A stop during the flash let the update end first; a stop before it is Cancel.
      return r.stage < job::Stage::Flash ? updater::kExitSearchCancelled : updater::kExitStepFailed;
    case job::JobEnd::kNotFound:
    case job::JobEnd::kPortFailed: return updater::kExitNotFound;
    // Like a package refused before it: the image given is no good.
    case job::JobEnd::kImageRefused: return updater::kExitBadCommandLine;
    // A battery below 25 %, another device, a downgrade or a reinstall
    // without its switch: refused before anything was erased.
    case job::JobEnd::kBatteryLow:
    case job::JobEnd::kRefusedByCheck: return updater::kExitStepFailed;
    default: return updater::kExitStepFailed;
  }
}

}  // namespace

int RunUnattended(const updater::CommandLine& cl, const UnattendedOptions& options) {
  Log("TfmFirmlift.FormShow");
  flashseq::ConsoleReport out(stdout);
  const flashseq::FlashCore core(options.program_dir);
  if (!core.bound()) {
    const std::string detail = core.BindingErrorDetail();
    Box(core.BindingFailureText() + (detail.empty() ? "" : "\r\n" + detail));
    return updater::kExitStepFailed;
  }
  // The image: a package's once its manifest and signature passed, or a HEX
  // file under the machine's rules.
  // Nobody is asked: a package that is not signed needs --allow-unsigned (or
  // the policy's RequireSigned=no).
  const job::ProgramFiles files = job::ProgramFiles::Read(
      options.program_dir, cl.require_signed,
      cl.allow_unsigned ? package::UnsignedPackages::kAllow : package::UnsignedPackages::kRefuse);
  const package::TrustSettings& trust = files.trust;
  package::FirmwarePackage package(files.package_dir);
  std::string image = cl.image;
  std::string shown;
  if (!cl.image_is_package) {
    const std::string refusal = package::UnsignedImageRefusal(trust);
    if (!refusal.empty()) {
      Box(package::RefusedText(image, refusal,
                               trust.policy_error.empty() ? package::Refusal::kUnsigned : package::Refusal::kPolicy));
      return updater::kExitBadCommandLine;
    }
  } else {
    package.SetTrust(trust, {package::kDeviceName, cl.one_mb ? 1 : 0});
    if (package.Prepare(image) != package::PackageStatus::kReady) {
      Log("TfmFirmlift.UnattendedImage " + package.error());
      const std::string reason = package.error().empty() ? "it is no archive of an image and a readme." : package.error();
      Box(package::RefusedText(image, reason, package.refusal()));
      package.DeleteFiles();
      return updater::kExitBadCommandLine;
    }
    // Messages name the package, not the folder it was unpacked into.
    shown = FileName(image);
    image = package.image();
    const std::string line = package::PackageLine(package.verdict());
    for (const std::string& w : package.verdict().warnings) Log("TfmFirmlift.UnattendedImage " + w);
    Log("TfmFirmlift.UnattendedImage " + line);
    out.MemoLine(line);
  }

  job::UpdateRequest request;
  request.module_ini = files.module_ini;
  request.port = *cl.port;
  request.hex_path = image;
  request.shown_name = shown;
  // The unit may run its firmware (its battery is read, and a low one
  // refuses) or wait in its programming mode already: the identity reader
  // asks the loader first and then sends it nothing, and the output says
  // that the battery was not checked.
  request.identify_before = true;
  request.battery = flashseq::BatteryReading::kIfAnswers;
  request.port_record = job::PortRecordFile(cl.port->text());
  request.identify_after = true;
  request.search_options = options.search;
  request.verify = cl.verify;
  request.device_name = package::kDeviceName;
  request.memory_variant = cl.one_mb ? 1 : 0;
  request.overrides.allow_older = cl.allow_older;
  request.overrides.allow_reinstall = cl.allow_reinstall;
  // The read password of the verify stays out of the process list.
  if (const char* password = std::getenv("FIRMLIFT_PASSWORD")) request.password = password;
  std::stop_source stop;
  request.stop = stop.get_token();
  Report report(out);
  if (options.on_stop_ready) options.on_stop_ready([&report, &stop] { report.RequestStop(stop); });
  job::UpdateJob update(core.entry_points(), std::move(request));
  const job::JobResult result = update.Run(report);
  if (options.on_stop_ready) options.on_stop_ready({});
  report.ShowReason(result);
  out.Break();
  Log(std::string("TfmFirmlift.RunUnattended ") + job::JobEndName(result.end) +
      (result.reason.empty() ? "" : ": " + result.reason));
  package.DeleteFiles();
  return ExitCode(result);
}

}  // namespace unattended
