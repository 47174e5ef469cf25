// The Kervo as one unit around an update: who it is before, which firmware it
// runs after, and power cuts at every stage of an update, after which the next
// run completes and the unit runs the new firmware.
#include <gtest/gtest.h>

#include <string>

#include "chain_support.h"
#include "forms/protocol/device_identity.h"
#include "sim/model/firmware_record.h"

namespace {

namespace fs = std::filesystem;
using chain::Bench;
using chain::Dm;
using Phase = ksim::Simulator::Phase;

constexpr ksim::FirmwareVersion kNew{3, 1, 4};

chain::Image NewFirmware() { return chain::VersionedImage(kNew); }

ksim::SimOptions UnitOptions(const ksim::PowerCut& at = {}) { return chain::RunningUnit(87, at); }

forms::t_identity_result Identify(Bench& bench) {
  forms::t_identity_options o;
  o.echo_ms = 500;
  return forms::ReadDeviceIdentity(bench.sim().DevicePath(), o);
}

flashseq::FlashOutcome Flash(Bench& bench, const chain::Image& image, const std::string& what) {
  const fs::path hex = bench.dir() / "new.hex";
  chain::WriteHex(image, hex);
  chain::Recorder rec;
  chain::Watchdog dog(120, what);
  return flashseq::RunFlashSequence(Dm(), bench.Job(hex), rec);
}

class UnitChain : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Dm().DmLogin != nullptr) << burnsuite::LoadErrorText(); }
};

TEST_F(UnitChain, IdentityBeforeAndTheNewVersionAfter) {
  Bench bench(UnitOptions());
  ASSERT_TRUE(bench.ok()) << bench.error();
  const auto before = Identify(bench);
  ASSERT_TRUE(before.read()) << before.detail;
  EXPECT_EQ(before.identity.version, "0.9.0");
  EXPECT_EQ(before.identity.serial_text, "123456/D7");

  bench.sim().EnterProgrammingMode();
  const chain::Image image = NewFirmware();
  ASSERT_TRUE(Flash(bench, image, "update").ok);
  ASSERT_TRUE(bench.sim().WaitForPhase(Phase::kNormal, 10000)) << "the exit restarts the unit in normal mode";
  const auto after = Identify(bench);
  ASSERT_TRUE(after.read()) << after.detail;
  EXPECT_EQ(after.identity.version, "3.1.4");
  EXPECT_EQ(after.identity.serial_text, before.identity.serial_text);
  bench.sim().Stop();
  EXPECT_EQ(bench.CompareFlash(image), "");
  EXPECT_EQ(bench.sim().Snapshot().ignored_bytes, 0u) << "no normal-mode byte reached the ROM loader";
  EXPECT_TRUE(bench.sim().Snapshot().deviations.empty());
}

struct CutCase {
  const char* name;
  ksim::PowerCut cut;
  // What the unit runs when switched on after the cut: a version, or nothing.
  const char* runs_after_cut;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class PowerCutTable : public UnitChain, public ::testing::WithParamInterface<CutCase> {};

TEST_P(PowerCutTable, NextRunCompletesAndTheUnitRunsTheNewFirmware) {
  const CutCase& c = GetParam();
  Bench bench(UnitOptions(c.cut));
  ASSERT_TRUE(bench.ok()) << bench.error();
  const chain::Image image = NewFirmware();

  bench.sim().EnterProgrammingMode();
  const flashseq::FlashOutcome cut_run = Flash(bench, image, std::string("cut at ") + c.name);
  EXPECT_EQ(bench.sim().PowerCuts(), 1u);
  ASSERT_TRUE(bench.sim().WaitForPhase(Phase::kOff, 5000));
  if (c.cut.at != ksim::PowerCut::At::kExit) {
    EXPECT_FALSE(cut_run.ok) << "a run cut short is not a success";
  }
  if (!cut_run.ok) {
    ExitRequest request{1, 0};
    Dm().DmExitBurnsuite(&request);  // as a front end ends a failed run
  }

  // The user switches it on: it runs what its flash holds, or nothing.
  bench.sim().SwitchOn();
  const auto on = Identify(bench);
  if (c.runs_after_cut[0] == '\0') {
    EXPECT_EQ(on.status, forms::IdentityStatus::kNoAnswer) << "no working normal mode after the cut";
  } else {
    ASSERT_TRUE(on.read()) << on.detail;
    EXPECT_EQ(on.identity.version, c.runs_after_cut);
  }

  // The next run: programming mode, the whole update, the new firmware.
  bench.sim().EnterProgrammingMode();
  ASSERT_TRUE(Flash(bench, image, std::string("after the cut at ") + c.name).ok);
  ASSERT_TRUE(bench.sim().WaitForPhase(Phase::kNormal, 10000));
  const auto after = Identify(bench);
  ASSERT_TRUE(after.read()) << after.detail;
  EXPECT_EQ(after.identity.version, "3.1.4");
  bench.sim().Stop();
  EXPECT_EQ(bench.CompareFlash(image), "");
}

using At = ksim::PowerCut::At;
INSTANTIATE_TEST_SUITE_P(
    Points, PowerCutTable,
    ::testing::Values(CutCase{"login", {At::kLogin, 0}, "0.9.0"},        // nothing touched yet
                      CutCase{"erase", {At::kErase, 0}, ""},             // part of the chip erased
                      CutCase{"program_bank0", {At::kProgramBank, 0}, ""},
                      CutCase{"program_bank1", {At::kProgramBank, 1}, ""},
                      CutCase{"exit", {At::kExit, 0}, "3.1.4"}),         // the flash was complete
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
