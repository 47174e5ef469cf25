#pragma once
// The update's safeguards as plain decisions: what the device said of itself
// before and after, what the image carries, what the user allowed. Every
// front end gets the same verdicts from here and only chooses how to ask or
// which exit code to give; the texts name the cause, the front end adds how
// to override where an override exists.
#include <optional>
#include <string>

#include "forms/protocol/device_identity.h"
#include "updater/package/image_version.h"

namespace flashseq {

// Explicit yeses; none is ever a default.
struct UpdateOverrides {
  bool allow_older = false;         // a downgrade
  bool allow_reinstall = false;     // the version the device runs already
  bool skip_battery_check = false;  // go on without a battery reading
};

enum class Refusal {
  kNone,
  kBatteryLow,      // read, below kMinimumBatteryPercent
  kBatteryNotRead,  // no reading, and the front end requires one
  kWrongDevice,     // not a Kervo, or not of the package's memory variant
  kOlderVersion,    // a downgrade without allow_older
  kSameVersion,     // a reinstall without allow_reinstall
};

struct RuleVerdict {
  Refusal refusal = Refusal::kNone;
  std::string reason;  // why refused, for the user
  std::string note;    // said even when going on (e.g. the battery was not checked)
  bool go() const { return refusal == Refusal::kNone; }
};

// --- Versions -----------------------------------------------------------

enum class VersionChange { kUpgrade, kReinstall, kDowngrade, kUnknown };

// kUnknown when the device's version was not read or the image has no valid
// record.
VersionChange CompareVersions(const std::optional<package::FirmwareVersion>& device,
                              const package::ImageVersion& image);
// The device's version as its identity gives it.
std::optional<package::FirmwareVersion> DeviceVersion(const forms::t_identity_result& identity);
RuleVerdict CheckVersionChange(const forms::t_identity_result& before, const package::ImageVersion& image,
                               const UpdateOverrides& overrides);
// "2.1.0 -> 3.0.0", "? -> 3.0.0" for the wizard's lines and the success box.
std::string VersionStep(const forms::t_identity_result& before, const package::ImageVersion& image);

// " Give --allow-older to go on anyway." for a refusal a switch overrides; "" else.
std::string OverrideHint(Refusal refusal);

// --- Battery ------------------------------------------------------------

enum class BatteryReading {
  kRequired,  // no reading refuses unless skip_battery_check (the wizard asks first)
  kIfAnswers, // no reading is noted and the update goes on (a unit that may wait in its loader)
};
RuleVerdict CheckBattery(const forms::t_identity_result& before, BatteryReading need,
                         const UpdateOverrides& overrides);

// --- Device type ----------------------------------------------------------

// The memory variant a unit of this memory size is (1: the 1 MB Kervo).
int MemoryVariantOf(uint16_t memory_kb);
// Only for an identity that was read; a unit that did not answer is not refused here.
RuleVerdict CheckDeviceType(const forms::t_identity_result& before, const std::string& device,
                            int memory_variant);

// --- After the update -------------------------------------------------------

enum class Confirmation {
  kConfirmed,     // the device runs the image's version
  kNotConfirmed,  // flashed, but the device was not seen running it
};
struct ConfirmVerdict {
  Confirmation confirmation = Confirmation::kNotConfirmed;
  std::string reason;  // what was seen and what to check, when not confirmed
  bool confirmed() const { return confirmation == Confirmation::kConfirmed; }
};
// After a flash that went through to the exit command.
ConfirmVerdict ConfirmUpdate(const forms::t_identity_result& after, const package::ImageVersion& image);

// --- A unit cut mid-update ---------------------------------------------------

// What the last run on a port left, as its record says.
struct LastRun {
  bool ok = false;
  std::string step;  // the step it ended in (the step names of the records), or was in when it was cut
  std::string when;  // for people; may be empty
};

// True when a job that ended (ok or not) at `step` (the step names of the
// records) left the flash neither the old firmware nor the new one.
bool LeftHalfWritten(bool ok, const std::string& step);
// Said before the next run on that port.
std::string HalfWrittenNotice(const std::string& port, const std::string& step, const std::string& when);

}  // namespace flashseq
