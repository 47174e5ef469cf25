#pragma once
// What the flash sequence tells its front ends: typed events, delivered in
// order on the thread that runs the sequence. The texts inside come from the
// one text table (flash_texts.h), so every front end shows the same words.
#include <string>
#include <variant>
#include <vector>

#include "iface/return_codes.h"

namespace flashseq {

// ReadBack runs only when the job asks for it (FlashJob::before_exit).
enum class FlashStep { CheckImage, Login, FindFlashLib, SelectFlashLib, EraseChip, LoadFile, ProgFlash, ReadBack, Exit, None };

// A step begins; its memo lines are the ones the user sees for it.
struct StepStarted {
  FlashStep step = FlashStep::None;
  std::vector<std::string> memo_lines;
};
// An INFO log entry; `context` is empty for plain step entries.
struct LogEntry {
  std::string context;
  std::string message;
};
// The running operation's progress, 0..100.
struct StepProgress {
  FlashStep step = FlashStep::None;
  int percent = 0;
};
// A step ended with this code (successful or not).
struct StepFinished {
  FlashStep step = FlashStep::None;
  ReturnCode code = ReturnCode::kSuccessful;
};
// A step failed; `message` is the error box text for the user.
struct StepFailed {
  FlashStep step = FlashStep::None;
  ReturnCode code = ReturnCode::kSuccessful;
  std::string message;
};

using FlashEvent = std::variant<StepStarted, LogEntry, StepProgress, StepFinished, StepFailed>;

class FlashObserver {
 public:
  virtual ~FlashObserver() = default;
  virtual void OnEvent(const FlashEvent& event) = 0;
};

// An observer for front ends that think in memo lines, log entries,
// progress and error boxes.
class TextObserver : public FlashObserver {
 public:
  void OnEvent(const FlashEvent& event) override;

  virtual void MemoLine(const std::string& text) = 0;
  virtual void Log(const std::string& context, const std::string& message) = 0;
  virtual void Progress(int percent) = 0;
  virtual void ShowError(const std::string& text) = 0;
  virtual void Finished(FlashStep /*step*/, ReturnCode /*code*/) {}
};

}  // namespace flashseq
