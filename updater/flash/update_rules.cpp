/*
 * Each rule takes the identity read from the device, with the image's version or the caller's
 * wishes where they matter, and returns a verdict; no state is kept between calls. A default
 * verdict means go, and a refusal carries its text for the user. Before the flash a missing
 * reading does not refuse, except the battery's where the caller requires one. After the flash it
 * is the other way round: whatever falls short of a matching version leaves the update
 * unconfirmed. The last two functions judge and describe a run that was cut.
 */
#include "updater/flash/update_rules.h"

#include <algorithm>
#include <cctype>

namespace flashseq {
namespace {

RuleVerdict Refuse(Refusal r, std::string reason) { return {r, std::move(reason), {}}; }

// The steps after which the old firmware is gone and the new one not yet
// whole: the erase has begun, the image is being written or read back.
constexpr const char* kHalfWrittenSteps[] = {"DmEraseChip", "DmLoadFile", "DmProgFlash", "DmReadFlash"};

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  // std::equal walks the whole prefix, so a shorter text must be turned away first or it would be
  // read past its end.
  if (text.size() < prefix.size()) return false;
  // std::tolower is undefined for negative values other than EOF, and a plain char may be
  // negative, hence the casts.
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

std::optional<package::FirmwareVersion> DeviceVersion(const forms::t_identity_result& identity) {
  // Without a read identity there is no version, so callers test the result before they
  // dereference it.
  if (!identity.read()) return std::nullopt;
  return package::ParseFirmwareVersion(identity.identity.version);
}

VersionChange CompareVersions(const std::optional<package::FirmwareVersion>& device,
                              const package::ImageVersion& image) {
  // Must come first: the comparisons below dereference the device's version, and an image without
  // a valid record has no version to rank.
  if (!device || !image.valid()) return VersionChange::kUnknown;
  if (image.version > *device) return VersionChange::kUpgrade;
  if (image.version == *device) return VersionChange::kReinstall;
  return VersionChange::kDowngrade;
}

RuleVerdict CheckVersionChange(const forms::t_identity_result& before, const package::ImageVersion& image,
                               const UpdateOverrides& overrides) {
  const auto device = DeviceVersion(before);
  // A downgrade or reinstall implies that both versions are known, so those cases may dereference
  // device. With an image of 2.1.0, a device on 3.0.0 is a downgrade and one on 2.1.0 a reinstall.
  switch (CompareVersions(device, image)) {
    case VersionChange::kDowngrade:
      if (overrides.allow_older) return {};
      return Refuse(Refusal::kOlderVersion, "The Kervo runs firmware " + device->Text() +
                                                ", newer than the " + image.version.Text() +
                                                " this update would put on it (a downgrade).");
    case VersionChange::kReinstall:
      if (overrides.allow_reinstall) return {};
      return Refuse(Refusal::kSameVersion,
                    "The Kervo already runs firmware " + device->Text() + ", the version of this update.");
    case VersionChange::kUpgrade:
    // An unknown change passes, so a unit that cannot tell its version can still be flashed.
    case VersionChange::kUnknown: break;
  }
  return {};
}

std::string VersionStep(const forms::t_identity_result& before, const package::ImageVersion& image) {
  const auto device = DeviceVersion(before);
  return (device ? device->Text() : std::string("?")) + " -> " + (image.valid() ? image.version.Text() : "?");
}

RuleVerdict CheckBattery(const forms::t_identity_result& before, BatteryReading need,
                         const UpdateOverrides& overrides) {
  if (before.read()) {
    const int percent = before.identity.battery_percent;
    // A low reading refuses whatever the overrides say; skip_battery_check counts only when there
    // was no reading.
    if (forms::BatteryTooLow(before.identity))
      return Refuse(Refusal::kBatteryLow, "The Kervo's battery is at " + std::to_string(percent) +
                                              " %: charge the Kervo to at least " +
                                              std::to_string(forms::kMinimumBatteryPercent) +
                                              " % before the update (a Kervo whose battery dies while its flash "
                                              "is written is left without firmware).");
    return {};
  }
  const std::string why = before.status == forms::IdentityStatus::kInLoader
                              ? "it waits in its programming mode"
                              : "it did not answer in normal mode";
  // Both conditions must hold to refuse. With kIfAnswers, or with skip_battery_check set, the
  // missing reading becomes a note on a verdict that still goes.
  if (need == BatteryReading::kRequired && !overrides.skip_battery_check)
    return Refuse(Refusal::kBatteryNotRead,
                  "The Kervo's battery could not be read (" + why +
                      "): switch it on so that it can be read, or confirm that it is charged to at least " +
                      std::to_string(forms::kMinimumBatteryPercent) + " %.");
  RuleVerdict v;
  v.note = "The battery was not checked (" + why + ").";
  return v;
}

// The limit itself belongs to variant 1: 1024 gives 1, 1023 gives 0.
int MemoryVariantOf(uint16_t memory_kb) { return memory_kb >= 1024 ? 1 : 0; }

RuleVerdict CheckDeviceType(const forms::t_identity_result& before, const std::string& device,
                            int memory_variant) {
  if (!before.read()) return {};
  const forms::t_device_identity& id = before.identity;
  // Only the start of the name must match, in upper or lower case: for the device "Kervo", "KERVO
  // 2" passes and "Ker" does not.
  if (!StartsWithNoCase(id.name, device))
    return Refuse(Refusal::kWrongDevice, "The device names itself \"" + id.name + "\", not a " + device +
                                             ": this firmware is for the " + device + " only.");
  const int variant = MemoryVariantOf(id.memory_kb);
  if (variant != memory_variant)
    return Refuse(Refusal::kWrongDevice, "The " + device + " reports " + std::to_string(id.memory_kb) +
                                             " kB of memory (memory variant " + std::to_string(variant) +
                                             "); this firmware is for memory variant " +
                                             std::to_string(memory_variant) + ".");
  return {};
}

ConfirmVerdict ConfirmUpdate(const forms::t_identity_result& after, const package::ImageVersion& image) {
  // Starts as kNotConfirmed, so each early return below only has to fill in the reason.
  ConfirmVerdict v;
  if (!image.valid()) {
    v.reason = "The image carries " + package::ImageVersionText(image) +
               ": the Kervo cannot start it. Flash an intact firmware package.";
    return v;
  }
  const std::string want = image.version.Text();
  switch (after.status) {
    case forms::IdentityStatus::kRead: break;
    case forms::IdentityStatus::kInLoader:
      v.reason = "The Kervo is still in its programming mode: take the paper clip out, switch it off and on, "
                 "and check that it runs firmware " + want + ".";
      return v;
    default:
      v.reason = "The Kervo did not answer in normal mode after its restart: switch it on and check that it runs "
                 "firmware " + want + " (service window).";
      return v;
  }
  const auto runs = DeviceVersion(after);
  // The message quotes the version text as the device gave it, so it can be built even when runs
  // is empty.
  if (!runs || *runs != image.version) {
    v.reason = "The Kervo restarted with firmware " + after.identity.version + ", not the " + want +
               " just written: run the update again.";
    return v;
  }
  v.confirmation = Confirmation::kConfirmed;
  return v;
}

bool LeftHalfWritten(bool ok, const std::string& step) {
  if (ok) return false;
  // The whole step name must match: a failed run at "DmEraseChip" gives true, a name outside the
  // list false.
  return std::find(std::begin(kHalfWrittenSteps), std::end(kHalfWrittenSteps), step) != std::end(kHalfWrittenSteps);
}

std::string HalfWrittenNotice(const std::string& port, const std::string& step, const std::string& when) {
  return "The last update on " + port + (when.empty() ? "" : " (" + when + ")") + " was cut off at " + step +
         ": the Kervo holds a half-written firmware and does not start. This run writes the whole firmware "
         "again and repairs it.";
}

}  // namespace flashseq
