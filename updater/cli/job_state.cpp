/*
 * Folds a worker's JSON lines into a JobState and judges the result kept there. ApplyLine goes by
 * the "event" field and ignores events it does not know; when it returns true, job.result holds
 * the whole result line. ResultText puts that line into words and Retryable decides from it
 * whether another try makes sense. Both rely on the field names and code names that
 * JobReport::Result writes.
 */
#include "updater/cli/job_state.h"

#include "updater/cli/exit_codes.h"

namespace cli {

bool ApplyLine(JobState& job, const JsonObject& line) {
  const std::string event = TextField(line, "event");
  if (event == "step") {
    job.step = TextField(line, "step");
    job.message = TextField(line, "message");
    // The last step's figure does not hold for the new one; -1 stands until a progress line
    // arrives.
    job.percent = -1;
  } else if (event == "identity" || event == "notice") {
    job.message = TextField(line, "message");
  } else if (event == "progress") {
    const double p = NumberField(line, "progress", -1);
    // Limits the figure to what a bar can draw: 42.9 becomes 42, 130 becomes 100, and a missing or
    // negative one -1.
    job.percent = p < 0 ? -1 : p > 100 ? 100 : static_cast<int>(p);
  } else if (event == "result") {
    job.finished = true;
    job.result = line;
    const double code = NumberField(line, "code", kExitWorkerLost);
    // A missing code, or one outside 0 to 255 such as 300, counts as a lost worker, so a damaged
    // line cannot pass as success.
    job.code = code >= 0 && code <= 255 ? static_cast<int>(code) : kExitWorkerLost;
    job.seconds = NumberField(line, "duration_s");
    return true;
  }
  return false;
}

bool Retryable(const JsonObject& result) {
  const double code = NumberField(result, "code", kExitWorkerLost);
  if (code == kExitVerifyMismatch || code == kExitWorkerLost) return true;
  // From here on only a failed flash step is left; its step and then its return code decide.
  if (code != kExitStepFailed) return false;
  // An erase that fails and a load that fails are the device's or the
  // image's fault, whatever the line did.
  const std::string step = TextField(result, "step");
  if (step == "DmEraseChip" || step == "DmLoadFile") return false;
  // Only what a spoilt or lost character explains: a refused password, a
  // protected or missing sector, a missing library stay what they are.
  static const char* const kLineCodes[] = {"kTimeOut",          "kChecksumError",        "kToFewBytes",
                                           "kCommBufferTooSmall", "kBootLoaderNotActive", "kNetworkSendFailed",
                                           "kNetworkReceiveFailed", "kFailed",           "kUnknown"};
  // Compared as text with the name from ReturnCodeName: a code renamed there but not in the list
  // would quietly stop being retried.
  const std::string dm = TextField(result, "dm_code_name");
  for (const char* line_code : kLineCodes)
    if (dm == line_code) return true;
  return false;
}

std::string ResultText(const JobState& job) {
  if (job.code == kExitOk) return "ok";
  std::string text = TextField(job.result, "code_name", ExitName(job.code));
  const std::string dm = TextField(job.result, "dm_code_name");
  const std::string step = TextField(job.result, "step");
  // The most telling detail wins: the address for a mismatch, the step for an abort, then the
  // return code, and the free message only when none of these applies.
  if (job.code == kExitVerifyMismatch) {
    text += " at " + TextField(job.result, "first_difference") + " (" +
            std::to_string(static_cast<long long>(NumberField(job.result, "differing_bytes"))) + " bytes)";
  } else if (job.code == kExitAborted && !step.empty()) {
    text += " in " + step;
  } else if (!dm.empty()) {
    text += ": " + dm + (step.empty() ? "" : " at " + step);
  } else if (const std::string message = TextField(job.result, "message"); !message.empty()) {
    text += ": " + message;
  }
  return text;
}

}  // namespace cli
