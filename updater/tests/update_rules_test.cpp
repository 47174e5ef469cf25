// The update's safeguards as decisions: versions before and after, the
// battery, the device type, a unit left half written. One table each.
#include <gtest/gtest.h>

#include <string>

#include "updater/flash/update_rules.h"

namespace {

using flashseq::Refusal;
using forms::IdentityStatus;

// A unit that answered. The defaults pass the battery rule (87 %) and, for variant 1, the device
// type rule (a name starting with Kervo, 2048 KB), so a row spells out only what it tests.
forms::t_identity_result Unit(const std::string& version, uint8_t battery = 87, const std::string& name = "Kervo Sim",
                              uint16_t memory_kb = 2048) {
  forms::t_identity_result r;
  r.status = IdentityStatus::kRead;
  r.identity.name = name;
  r.identity.version = version;
  r.identity.battery_percent = battery;
  r.identity.memory_kb = memory_kb;
  return r;
}

// A unit whose identity could not be had, for the reason in `status`. The identity stays as
// constructed, so a rule has to look at the status before it uses the version, battery or name.
forms::t_identity_result Silent(IdentityStatus status = IdentityStatus::kNoAnswer) {
  forms::t_identity_result r;
  r.status = status;
  return r;
}

package::ImageVersion Image(uint8_t major, uint8_t minor, uint8_t patch) {
  return {package::RecordState::kValid, {major, minor, patch}, {}};
}
package::ImageVersion NoRecord() { return {package::RecordState::kMissing, {}, "no record"}; }

struct VersionCase {
  const char* what;
  forms::t_identity_result before;
  package::ImageVersion image;
  flashseq::UpdateOverrides overrides;
  Refusal want;
};

TEST(UpdateRules, AVersionChangeNeedsItsOwnYes) {
  const flashseq::UpdateOverrides none, older{.allow_older = true}, again{.allow_reinstall = true};
  // Two rows would go wrong if versions were compared as text: 2.1.9 to 2.1.10 would look like a
  // downgrade, and 2.10.0 to 2.9.0 like an upgrade. Each consent covers just its own case, so
  // allow_reinstall does not let 3.0.0 go to 1.0.0. Where one side has no version there is nothing
  // to compare, and the update goes ahead.
  const VersionCase cases[] = {
      {"upgrade", Unit("2.1.0"), Image(3, 0, 0), none, Refusal::kNone},
      {"upgrade by patch", Unit("2.1.9"), Image(2, 1, 10), none, Refusal::kNone},
      {"downgrade", Unit("3.0.0"), Image(1, 0, 0), none, Refusal::kOlderVersion},
      {"downgrade, minor compared as a number", Unit("2.10.0"), Image(2, 9, 0), none, Refusal::kOlderVersion},
      {"downgrade allowed", Unit("3.0.0"), Image(1, 0, 0), older, Refusal::kNone},
      {"reinstall allowed is no downgrade allowed", Unit("3.0.0"), Image(1, 0, 0), again, Refusal::kOlderVersion},
      {"reinstall", Unit("1.0.0"), Image(1, 0, 0), none, Refusal::kSameVersion},
      {"older allowed is no reinstall allowed", Unit("1.0.0"), Image(1, 0, 0), older, Refusal::kSameVersion},
      {"reinstall allowed", Unit("1.0.0"), Image(1, 0, 0), again, Refusal::kNone},
      {"device not read", Silent(), Image(1, 0, 0), none, Refusal::kNone},
      {"device in its loader", Silent(IdentityStatus::kInLoader), Image(1, 0, 0), none, Refusal::kNone},
      {"image without record", Unit("3.0.0"), NoRecord(), none, Refusal::kNone},
  };
  for (const VersionCase& c : cases) {
    const flashseq::RuleVerdict v = flashseq::CheckVersionChange(c.before, c.image, c.overrides);
    EXPECT_EQ(v.refusal, c.want) << c.what;
    // The reason for a refusal has to name the version on the unit, such as 3.0.0 in the downgrade
    // rows. The rows that expect a refusal are all built with Unit(), so there is a version to
    // look for.
    if (!v.go()) {
      EXPECT_NE(v.reason.find(c.before.identity.version), std::string::npos) << c.what << ": " << v.reason;
    }
  }
  EXPECT_EQ(flashseq::VersionStep(Unit("2.1.0"), Image(3, 0, 0)), "2.1.0 -> 3.0.0");
  EXPECT_EQ(flashseq::VersionStep(Silent(), Image(3, 0, 0)), "? -> 3.0.0");
}

struct BatteryCase {
  const char* what;
  forms::t_identity_result before;
  flashseq::BatteryReading need;
  bool skip;
  Refusal want;
  bool noted;  // said that the battery was not checked
};

// The limit is inclusive: 25 % goes, 24 % is refused. A reading that exists decides by itself, so
// 10 % is refused even with the skip set, and 20 % even where a reading is optional. The skip and
// kIfAnswers matter only without a reading: either lets the unit through, with neither the result
// is kBatteryNotRead.
TEST(UpdateRules, TheBatteryRuleHoldsWhereAReadingCanBeHad) {
  using B = flashseq::BatteryReading;
  const BatteryCase cases[] = {
      {"charged", Unit("1.0.0", 87), B::kRequired, false, Refusal::kNone, false},
      {"exactly 25 %", Unit("1.0.0", 25), B::kRequired, false, Refusal::kNone, false},
      {"24 %", Unit("1.0.0", 24), B::kRequired, false, Refusal::kBatteryLow, false},
      {"low, skip asked: a reading is never skipped", Unit("1.0.0", 10), B::kRequired, true, Refusal::kBatteryLow,
       false},
      {"low, where a reading is optional", Unit("1.0.0", 20), B::kIfAnswers, false, Refusal::kBatteryLow, false},
      {"not read, reading required", Silent(), B::kRequired, false, Refusal::kBatteryNotRead, false},
      {"not read, skip asked", Silent(), B::kRequired, true, Refusal::kNone, true},
      {"in its loader, reading optional", Silent(IdentityStatus::kInLoader), B::kIfAnswers, false, Refusal::kNone,
       true},
      {"port failed, reading required", Silent(IdentityStatus::kPortFailed), B::kRequired, false,
       Refusal::kBatteryNotRead, false},
  };
  for (const BatteryCase& c : cases) {
    const flashseq::RuleVerdict v = flashseq::CheckBattery(c.before, c.need, {.skip_battery_check = c.skip});
    EXPECT_EQ(v.refusal, c.want) << c.what;
    // Compared both ways: the note must be there when the check was passed over, and must be
    // absent when a reading was used or the update was refused.
    EXPECT_EQ(v.note.find("not checked") != std::string::npos, c.noted) << c.what << ": " << v.note;
  }
}

// The name has to begin with the given word, in upper or lower case: KERVO 7 passes, Not a Kervo
// does not. The memory size picks the variant, 512 KB for 0 and 1024 or 2048 KB for 1, and a
// mismatch is refused in both directions.
TEST(UpdateRules, OnlyAKervoOfThePackagesVariantIsFlashed) {
  const struct {
    const char* what;
    forms::t_identity_result before;
    int variant;
    Refusal want;
  } cases[] = {
      {"the simulator's Kervo", Unit("1.0.0"), 1, Refusal::kNone},
      {"name in other case", Unit("1.0.0", 87, "KERVO 7"), 1, Refusal::kNone},
      {"another device", Unit("1.0.0", 87, "Vibro 2"), 1, Refusal::kWrongDevice},
      {"a name that only contains the device's", Unit("1.0.0", 87, "Not a Kervo"), 1, Refusal::kWrongDevice},
      {"empty name", Unit("1.0.0", 87, ""), 1, Refusal::kWrongDevice},
      {"1 MB unit, package for the other variant", Unit("1.0.0", 87, "Kervo", 1024), 0, Refusal::kWrongDevice},
      {"small unit, package for the 1 MB one", Unit("1.0.0", 87, "Kervo", 512), 1, Refusal::kWrongDevice},
      {"small unit, its own variant", Unit("1.0.0", 87, "Kervo", 512), 0, Refusal::kNone},
      {"not read: nothing to refuse on", Silent(), 1, Refusal::kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(flashseq::CheckDeviceType(c.before, "Kervo", c.variant).refusal, c.want) << c.what;
}

// An answer alone confirms nothing: the version read afterwards must equal the image's. Without a
// record there is no version to compare with, so the last two rows expect the same reason whether
// the unit is silent or reports 3.1.4.
TEST(UpdateRules, SuccessOnlyWhenTheUnitRunsTheImagesVersion) {
  const struct {
    const char* what;
    forms::t_identity_result after;
    package::ImageVersion image;
    bool confirmed;
    const char* says;  // part of the reason when not confirmed
  } cases[] = {
      {"runs it", Unit("3.1.4"), Image(3, 1, 4), true, ""},
      {"runs another version", Unit("0.9.0"), Image(3, 1, 4), false, "0.9.0"},
      {"silent after its restart", Silent(), Image(3, 1, 4), false, "did not answer"},
      {"still in its loader", Silent(IdentityStatus::kInLoader), Image(3, 1, 4), false, "programming mode"},
      {"image without record, unit silent", Silent(), NoRecord(), false, "cannot start"},
      {"image without record, whatever answered", Unit("3.1.4"), NoRecord(), false, "cannot start"},
  };
  for (const auto& c : cases) {
    const flashseq::ConfirmVerdict v = flashseq::ConfirmUpdate(c.after, c.image);
    EXPECT_EQ(v.confirmed(), c.confirmed) << c.what;
    EXPECT_NE(v.reason.find(c.says), std::string::npos) << c.what << ": " << v.reason;
  }
}

// The step at which the job failed decides. From DmEraseChip to DmReadFlash the unit counts as
// half written, both ends included; a failure before the erase or in DmExitBurnsuite does not
// count, nor does a job that ended well.
TEST(UpdateRules, AJobCutBetweenEraseAndTheEndLeavesItHalfWritten) {
  const struct {
    bool ok;
    const char* step;
    bool half;
  } cases[] = {
      {false, "Search", false},     {false, "DmLogin", false},     {false, "DmSelectFlashLib", false},
      {false, "DmEraseChip", true}, {false, "DmLoadFile", true},   {false, "DmProgFlash", true},
      {false, "DmReadFlash", true}, {false, "DmExitBurnsuite", false}, {true, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(flashseq::LeftHalfWritten(c.ok, c.step), c.half) << c.step;
  const std::string notice = flashseq::HalfWrittenNotice("COM3", "DmProgFlash", "");
  EXPECT_NE(notice.find("half-written"), std::string::npos);
  EXPECT_NE(notice.find("repairs"), std::string::npos);
}

}  // namespace
