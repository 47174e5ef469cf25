#pragma once
// The flash sequence shared by the wizard and the unattended command line:
// login, find and select the flash library, erase the chip, load the HEX
// image, program it, exit. It reports typed events to an observer on the
// calling thread, knows no window and never waits for one.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "updater/binding/halvor_burnsuite.h"
#include "updater/flash/preflight.h"
#include "updater/flash/flash_events.h"
#include "iface/return_codes.h"
#include "platform/port_name.h"

namespace flashseq {

struct FlashJob {
  std::string module_ini;  // ModuleIniPath(program directory)
  std::optional<plat::PortName> port;  // written into the module ini; a job without one fails at the login
  std::string hex_path;    // the HEX image
  std::string shown_name;  // the file as messages name it (the package chosen); hex_path when empty
  uint32_t poll_ms = 50;   // pause between two polls of a running operation
  // Ends a wait on a running operation at once; the step then fails, no
  // further step starts, and a device that was logged in gets the exit
  // command (FlashOutcome::stopped).
  std::stop_token stop;
  // The image is checked before the device is touched (preflight.h). Only a
  // scripted download manager without an image reader turns this off.
  bool check_image = true;
  // false: log in and select the flash library, then go straight to
  // before_exit and the exit command (reading a device, nothing written).
  bool erase_and_program = true;
  // Runs before the exit command, while the board's flash program still
  // answers: reading the flash back. Anything but kSuccessful fails the job
  // at the ReadBack step.
  std::function<ReturnCode(FlashObserver&)> before_exit;
  // The last word before the exit command (after before_exit): anything but
  // kSuccessful ends the job at the Exit step without the exit command; the
  // reason it writes is the step's message.
  std::function<ReturnCode(std::string* reason)> last_check;
};

struct FlashOutcome {
  bool ok = false;
  FlashStep failed_step = FlashStep::None;
  ReturnCode code = ReturnCode::kSuccessful;
  bool stopped = false;  // ended by FlashJob::stop; failed_step is the step it was in
};

const char* StepName(FlashStep step);

// Checks the image, then runs the steps in order, stopping at the first that
// fails.
FlashOutcome RunFlashSequence(const burnsuite::DmEntryPoints& dm, const FlashJob& job, FlashObserver& observer);

// The module ini to write and hand to the libraries: below the program
// directory, or the user's copy when the program directory is read-only.
std::string ModuleIniPath(const std::string& program_dir);

// The core as a front end holds it: the download manager bound for the
// object's lifetime, and the sequence run on it.
class FlashCore {
 public:
  explicit FlashCore(const std::string& program_dir = "");
  bool bound() const { return library_.ok(); }
  // The box text when the binding failed.
  std::string BindingFailureText() const { return library_.FailureText(); }
  const std::string& BindingErrorDetail() const { return library_.error_text(); }
  // The bound exports, the optional ones included (empty when missing), for a
  // front end's steps beside the sequence, such as reading the flash back.
  const burnsuite::DmEntryPoints& entry_points() const { return library_.entry_points(); }
  // Only when bound.
  FlashOutcome Run(const FlashJob& job, FlashObserver& observer) const;
  // The image check alone, for a front end that wants it before the user
  // puts the device into its programming mode. Only when bound; never on a
  // GUI thread (the reader may show a box and wait for it).
  PreflightResult CheckImage(const std::string& module_ini, const std::string& hex_path,
                             std::stop_token stop = {}, const std::string& shown_name = "") const;

 private:
  burnsuite::DmLibrary library_;
};

}  // namespace flashseq
