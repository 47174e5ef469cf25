#pragma once
// The flash sequence shared by the wizard and the unattended command line:
// login, find and select the flash library, erase the chip, load the HEX
// image, program it, exit. It reports to an observer and knows no window.
#include <cstdint>
#include <string>

#include "iface/return_codes.h"
#include "updater/binding/halvor_burnsuite.h"

namespace flashseq {

class FlashObserver {
 public:
  virtual ~FlashObserver() = default;
  virtual void MemoLine(const std::string& text) = 0;
  // An INFO log entry; `context` is empty for plain step entries.
  virtual void Log(const std::string& context, const std::string& message) = 0;
  virtual void Progress(int percent) = 0;
  // A modal error box with OK; shown in unattended mode too.
  virtual void ShowError(const std::string& text) = 0;
  // Lets the user interface run; the unattended front end does nothing.
  virtual void ProcessMessages() {}
  // The pause between two polls of a running operation.
  virtual void Wait(uint32_t ms);
};

struct FlashJob {
  std::string module_ini;  // ModuleIniPath(program directory)
  std::string port_name;   // e.g. "Com3" (written upper-cased) or a device path (as it stands)
  std::string hex_path;    // the HEX image
  uint32_t poll_ms = 50;
};

enum class FlashStep { Login, FindFlashLib, SelectFlashLib, EraseChip, LoadFile, ProgFlash, Exit, None };

struct FlashOutcome {
  bool ok = false;
  FlashStep failed_step = FlashStep::None;
  ReturnCode code = ReturnCode::kSuccessful;
};

const char* StepName(FlashStep step);

// Runs the steps in order, stopping at the first that fails.
FlashOutcome RunFlashSequence(const burnsuite::DmEntryPoints& dm, const FlashJob& job, FlashObserver& observer);

// The module ini to write and hand to the libraries: below the program
// directory, or the user's copy when the program directory is read-only.
std::string ModuleIniPath(const std::string& program_dir);

}  // namespace flashseq
