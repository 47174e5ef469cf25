/*
 * Turns the callbacks of one job into JSON lines on out_, and passes log entries and failures to
 * the process logger. State kept between calls ties the lines together: Step sets step_, which
 * progress lines and a failed result repeat, and Identity stores the serial number and versions
 * for Result. Result therefore has to come last, when those fields are filled. Notices, memos and
 * device names arrive as Windows-1252 and are converted to UTF-8 before they go into a line.
 */
#include "updater/cli/job_report.h"

#include "updater/cli/exit_codes.h"
#include "updater/cli/json_line.h"
#include "updater/cli/timestamps.h"
#include "updater/flash/flash_texts.h"
#include "updater/text/text_encoding.h"
#include "support/tools/logger.h"

namespace cli {
namespace {

// The image check has no memo text of its own in the wizard.
std::string StepMessage(flashseq::FlashStep step, const std::string& memo) {
  // A step's own memo wins; the export name is the last resort, so the message is not left blank
  // for a step without a memo.
  if (!memo.empty()) return memo;
  if (step == flashseq::FlashStep::CheckImage) return "Checking the image";
  return flashseq::texts::ExportName(step);
}

}  // namespace

// The enum's value is used as the index into kRows, so it is checked against both ends first; a
// value outside the enum gives -1 instead of a read past the table.
int32_t RawCode(ReturnCode code) {
  const auto i = static_cast<int32_t>(code);
  if (i < 0 || i > static_cast<int32_t>(ReturnCode::kUnknownErrorCode)) return -1;
  return returncodes_detail::kRows[i].raw;
}

JobReport::JobReport(std::string port, std::FILE* out, bool reading)
    : port_(std::move(port)), out_(out), reading_(reading), start_(std::chrono::steady_clock::now()),
      started_(UtcNow()) {}

// Flushed line by line: stdio holds back output to a pipe until its buffer fills, and a reader
// would see the steps late.
void JobReport::Emit(const std::string& line) {
  std::fputs((line + "\n").c_str(), out_);
  std::fflush(out_);
}

void JobReport::Step(const std::string& step, const std::string& message) {
  step_ = step;
  // The old step's figure must not appear under the new name; -1 leaves "step_progress" out until
  // the new step reports. last_percent_ is kept, as the overall figure runs across steps.
  step_percent_ = -1;
  Emit(EventLine("step").Add("port", port_).Add("step", step).Add("message", SingleLine(message)).Text());
}

void JobReport::OnOverall(const job::Overall& o) {
  // A repeated figure sends nothing. Before the first step the figure is not remembered either, so
  // the same percentage is still sent once a step has a name.
  if (o.percent == last_percent_ || step_.empty()) return;
  last_percent_ = o.percent;
  JsonLine line = EventLine("progress");
  line.Add("port", port_).Add("step", step_).Add("progress", o.percent);
  if (o.eta_s) line.Add("eta_s", *o.eta_s);
  if (step_percent_ >= 0) line.Add("step_progress", step_percent_);
  Emit(line.Text());
}

// Only the stages outside the flash core are announced here; the flash's own steps come through
// OnEvent as StepStarted.
void JobReport::OnStage(job::Stage stage) {
  switch (stage) {
    case job::Stage::IdentityBefore: Step("Identify", "Reading the Kervo's identity..."); break;
    case job::Stage::Search: Step("Search", "Searching for the Kervo..."); break;
    case job::Stage::IdentityAfter: Step("Identify", "Waiting for the Kervo to restart..."); break;
    default: break;
  }
}

void JobReport::OnIdentity(bool before, const forms::t_identity_result& read) {
  Identity(before ? "before" : "after", read);
}

void JobReport::OnNotice(const std::string& text) {
  JsonLine line = EventLine("notice");
  line.Add("port", port_).Add("message", SingleLine(text_encoding::Windows1252ToUtf8(text)));
  Emit(line.Text());
  support::the_logger().log_info("notice", line.Text());
}

void JobReport::Identity(const std::string& when, const forms::t_identity_result& read) {
  JsonLine line = EventLine("identity");
  line.Add("port", port_).Add("when", when).Add("read", read.read());
  const std::string label = when == "before" ? "Before the update: " : when == "after" ? "After the update: " : "";
  if (read.read()) {
    const forms::t_device_identity& id = read.identity;
    const std::string name = text_encoding::Windows1252ToUtf8(id.name);
    line.Add("name", name).Add("serial_number", id.serial_text).Add("firmware_version", id.version)
        .Add("battery_percent", static_cast<int>(id.battery_percent));
    line.Add("message", SingleLine(label + text_encoding::Windows1252ToUtf8(forms::IdentityLine(id))));
    // Stored only after a successful read, so a unit that stays silent after the update still has
    // the serial number read before it in the result.
    serial_ = id.serial_text;
    (when == "before" ? firmware_before_ : firmware_after_) = id.version;
  } else {
    line.Add("message", SingleLine(label + "the Kervo did not answer in normal mode (" + read.detail + ")"));
  }
  Emit(line.Text());
  support::the_logger().log_info("identity", line.Text());
}

void JobReport::OnEvent(const flashseq::FlashEvent& event) {
  using namespace flashseq;
  if (const auto* e = std::get_if<StepStarted>(&event)) {
    // Joins the memo's non-empty lines with single blanks: "Erasing", "", "please wait" becomes
    // "Erasing please wait".
    std::string memo;
    for (const std::string& line : e->memo_lines)
      if (!line.empty()) memo += (memo.empty() ? "" : " ") + line;
    if (reading_ && e->step == FlashStep::Exit) memo = "Leaving the flash program";
    Step(texts::ExportName(e->step), StepMessage(e->step, text_encoding::Windows1252ToUtf8(memo)));
  } else if (const auto* p = std::get_if<StepProgress>(&event)) {
    // Progress belongs to the step announced last; the core may report a
    // step's start value before announcing it. The overall figure follows.
    if (texts::ExportName(p->step) == step_) step_percent_ = p->percent;
  } else if (const auto* l = std::get_if<LogEntry>(&event)) {
    if (log_events_once_) {
      // Only a direct repeat is dropped: the entries A, A, B, A are logged as A, B, A. The context
      // is part of the comparison, so equal texts from two contexts are both kept.
      std::string entry = l->context + '\n' + l->message;
      if (entry == last_log_) return;
      last_log_ = std::move(entry);
    }
    support::the_logger().log_info(l->context, l->message);
  } else if (const auto* f = std::get_if<StepFailed>(&event)) {
    // No JSON line is sent for the failure itself; the text waits in last_error() for whoever
    // builds the result's message.
    last_error_ = f->message;
    support::the_logger().log_info(texts::ExportName(f->step), f->message);
  }
}

// Builds the closing line from the exit code, the sequence's outcome and what earlier calls
// stored. Optional fields are left out when there is nothing to say, so a reader must take a
// missing field as "not known", not as an error.
void JobReport::Result(int exit_code, const flashseq::FlashOutcome& outcome, const ResultDetails& d) {
  // The steady clock measures the duration, so setting the system clock during a job does not
  // distort it; started_ is the wall-clock text.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // A job that never reached the sequence has no download-manager code.
  const bool in_sequence = outcome.failed_step != flashseq::FlashStep::None;
  JsonLine line = EventLine("result");
  line.Add("port", port_).Add("ok", exit_code == kExitOk).Add("code", exit_code).Add("code_name", ExitName(exit_code));
  if (exit_code != kExitOk) {
    // A job that failed outside the sequence names the step announced last, for instance "Search".
    line.Add("step", in_sequence ? std::string(flashseq::texts::ExportName(outcome.failed_step)) : step_);
    // A stopped sequence names its step but gets no dm_code, which is kept for a step that failed
    // by itself.
    if (in_sequence && !outcome.stopped) {
      line.Add("dm_code", RawCode(outcome.code)).Add("dm_code_name", ReturnCodeName(outcome.code));
    }
  }
  if (d.mismatch.count > 0) {
    char address[16];
    // "0x", eight digits and the terminator take 11 of the 16 bytes; address 0x1234 is written as
    // 0x00001234.
    std::snprintf(address, sizeof address, "0x%08X", d.mismatch.first_address);
    line.Add("first_difference", address).Add("differing_bytes", static_cast<int64_t>(d.mismatch.count));
  }
  if (!serial_.empty()) line.Add("serial_number", serial_);
  if (!firmware_before_.empty()) line.Add("firmware_before", firmware_before_);
  if (!firmware_after_.empty()) line.Add("firmware_after", firmware_after_);
  line.Add("verify", !d.verify.empty());
  if (!d.verify.empty()) line.Add("verify_result", d.verify);
  line.Add("started", started_).Add("duration_s", seconds);
  if (!d.log_file.empty()) line.Add("log_file", d.log_file);
  if (!d.message.empty()) line.Add("message", SingleLine(d.message));
  Emit(line.Text());
  support::the_logger().log_info("result", line.Text());
}

}  // namespace cli
