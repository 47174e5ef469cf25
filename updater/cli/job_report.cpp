#include "updater/cli/job_report.h"

#include "updater/cli/exit_codes.h"
#include "updater/cli/json_line.h"
#include "updater/flash/flash_texts.h"
#include "updater/text/text_encoding.h"
#include "support/tools/logger.h"

namespace cli {

int32_t RawCode(ReturnCode code) {
  const auto i = static_cast<int32_t>(code);
  if (i < 0 || i > static_cast<int32_t>(ReturnCode::kUnknownErrorCode)) return -1;
  return returncodes_detail::kRows[i].raw;
}

JobReport::JobReport(std::string port, std::FILE* out, bool reading)
    : port_(std::move(port)), out_(out), reading_(reading), start_(std::chrono::steady_clock::now()) {}

void JobReport::Emit(const std::string& line) {
  std::fputs((line + "\n").c_str(), out_);
  std::fflush(out_);
}

void JobReport::Step(const std::string& step, const std::string& message) {
  last_percent_ = -1;
  Emit(JsonLine().Add("port", port_).Add("event", "step").Add("step", step).Add("message", message).Text());
}

void JobReport::Identity(const std::string& when, const forms::t_identity_result& read) {
  JsonLine line;
  line.Add("port", port_).Add("event", "identity").Add("when", when).Add("read", read.read());
  const std::string label = when == "before" ? "Before the update: " : when == "after" ? "After the update: " : "";
  if (read.read()) {
    const forms::t_device_identity& id = read.identity;
    const std::string name = text_encoding::Windows1252ToUtf8(id.name);
    line.Add("name", name).Add("serial_number", id.serial_text).Add("firmware_version", id.version)
        .Add("battery_percent", static_cast<int>(id.battery_percent));
    line.Add("message", label + text_encoding::Windows1252ToUtf8(forms::IdentityLine(id)));
    serial_ = id.serial_text;
    (when == "before" ? firmware_before_ : firmware_after_) = id.version;
  } else {
    line.Add("message", label + "the Kervo did not answer in normal mode (" + read.detail + ")");
  }
  Emit(line.Text());
  support::the_logger().log_info("identity", line.Text());
}

void JobReport::OnEvent(const flashseq::FlashEvent& event) {
  using namespace flashseq;
  if (const auto* e = std::get_if<StepStarted>(&event)) {
    std::string memo;
    for (const std::string& line : e->memo_lines)
      if (!line.empty()) memo += (memo.empty() ? "" : " ") + line;
    if (reading_ && e->step == FlashStep::Exit) memo = "Leaving the flash program";
    Step(texts::ExportName(e->step), text_encoding::Windows1252ToUtf8(memo));
  } else if (const auto* p = std::get_if<StepProgress>(&event)) {
    // Only changes: the core reports on every poll.
    if (p->percent == last_percent_) return;
    last_percent_ = p->percent;
    Emit(JsonLine().Add("port", port_).Add("event", "progress").Add("step", texts::ExportName(p->step))
             .Add("progress", p->percent).Text());
  } else if (const auto* l = std::get_if<LogEntry>(&event)) {
    support::the_logger().log_info(l->context, l->message);
  } else if (const auto* f = std::get_if<StepFailed>(&event)) {
    last_error_ = f->message;
    support::the_logger().log_info(texts::ExportName(f->step), f->message);
  }
}

void JobReport::Result(int exit_code, const flashseq::FlashOutcome& outcome, const std::string& message,
                       const Mismatch& mismatch) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // A job that never reached the sequence has no download-manager code.
  const bool sequence_code = exit_code == kExitOk || exit_code == kExitStepFailed || exit_code == kExitVerifyMismatch;
  JsonLine line;
  line.Add("port", port_).Add("event", "result").Add("ok", exit_code == kExitOk).Add("code", exit_code)
      .Add("code_name", ExitName(exit_code));
  if (sequence_code && !outcome.ok) {
    line.Add("step", flashseq::texts::ExportName(outcome.failed_step))
        .Add("dm_code", RawCode(outcome.code))
        .Add("dm_code_name", ReturnCodeName(outcome.code));
  }
  if (mismatch.count > 0) {
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", mismatch.first_address);
    line.Add("first_difference", address).Add("differing_bytes", static_cast<int64_t>(mismatch.count));
  }
  if (!serial_.empty()) line.Add("serial_number", serial_);
  if (!firmware_before_.empty()) line.Add("firmware_before", firmware_before_);
  if (!firmware_after_.empty()) line.Add("firmware_after", firmware_after_);
  line.Add("duration_s", seconds);
  if (!message.empty()) line.Add("message", message);
  Emit(line.Text());
  support::the_logger().log_info("result", line.Text());
}

}  // namespace cli
