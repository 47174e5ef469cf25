/*
 * Sorts each event by its variant type into one TextObserver hook. Only Finished is given the step
 * and code; for the other events just texts or the percentage are passed on.
 */
#include "updater/flash/flash_events.h"

namespace flashseq {

void TextObserver::OnEvent(const FlashEvent& event) {
  if (const auto* e = std::get_if<StepStarted>(&event)) {
    for (const std::string& line : e->memo_lines) MemoLine(line);
  } else if (const auto* l = std::get_if<LogEntry>(&event)) {
    Log(l->context, l->message);
  } else if (const auto* p = std::get_if<StepProgress>(&event)) {
    Progress(p->percent);
  } else if (const auto* f = std::get_if<StepFinished>(&event)) {
    Finished(f->step, f->code);
  } else if (const auto* x = std::get_if<StepFailed>(&event)) {
    ShowError(x->message);
  }
}

}  // namespace flashseq
