// Reading who the device is, against the simulated Kervo as one unit: what it
// answers switched on with firmware, and that it stays silent without.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "forms/protocol/device_identity.h"
#include "quiet_log.h"
#include "sim/core/simulator.h"
#include "sim/normal/normal_device.h"

namespace {

using ksim::DeviceOptions;

std::unique_ptr<ksim::Simulator> StartUnit(const DeviceOptions& unit) {
  forms_test::QuietLog();
  ksim::SimOptions o;
  o.program_dir = FIRMLIFT_PROGRAM_DIR;
  o.device_unit = unit;
  auto sim = std::make_unique<ksim::Simulator>(o);
  std::string error;
  EXPECT_TRUE(sim->Start(&error)) << error;
  return sim;
}

forms::t_identity_options Quick() {
  forms::t_identity_options o;
  o.echo_ms = 500;
  return o;
}

TEST(DeviceIdentity, ReadsTheUnitsSerialFirmwareAndBattery) {
  DeviceOptions unit;
  unit.start = DeviceOptions::Start::kOn;
  unit.factory_firmware = ksim::FirmwareVersion{0, 9, 4};
  unit.serial = 0xAB123400;  // AB1234/F0
  unit.battery = 12;
  auto sim = StartUnit(unit);
  const forms::t_identity_result r = forms::ReadDeviceIdentity(sim->DevicePath(), Quick());
  ASSERT_TRUE(r.read()) << r.detail;
  EXPECT_EQ(r.identity.name, "Kervo Sim");
  EXPECT_EQ(r.identity.serial_text, "AB1234/F0");
  EXPECT_EQ(r.identity.version, "0.9.4");
  EXPECT_EQ(r.identity.battery_percent, 12);
  EXPECT_TRUE(forms::BatteryTooLow(r.identity));
  EXPECT_EQ(forms::IdentityLine(r.identity), "Kervo Sim, serial number AB1234/F0, firmware 0.9.4, battery 12 %");
  EXPECT_EQ(sim->CurrentPhase(), ksim::Simulator::Phase::kNormal);
  EXPECT_TRUE(sim->Snapshot().deviations.empty());
}

TEST(DeviceIdentity, BatteryLimitIsTwentyFivePercent) {
  forms::t_device_identity id;
  id.battery_percent = 24;
  EXPECT_TRUE(forms::BatteryTooLow(id));
  id.battery_percent = 25;
  EXPECT_FALSE(forms::BatteryTooLow(id));
}

struct SilentCase {
  const char* name;
  DeviceOptions::Start start;
  bool firmware;
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SilentUnit : public ::testing::TestWithParam<SilentCase> {};

// Switched off, or on without firmware: no answer, and nothing reached a loader.
TEST_P(SilentUnit, GivesNoAnswer) {
  DeviceOptions unit;
  unit.start = GetParam().start;
  if (GetParam().firmware) unit.factory_firmware = ksim::FirmwareVersion{1, 0, 0};
  auto sim = StartUnit(unit);
  const forms::t_identity_result r = forms::ReadDeviceIdentity(sim->DevicePath(), Quick());
  EXPECT_EQ(r.status, forms::IdentityStatus::kNoAnswer) << r.detail;
  EXPECT_EQ(sim->Snapshot().ignored_bytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentUnit,
                         ::testing::Values(SilentCase{"blank_flash", DeviceOptions::Start::kOn, false},
                                           SilentCase{"switched_off", DeviceOptions::Start::kOff, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DeviceIdentity, PowerCutKeepsTheFirmwareAndTheOnButtonBringsNormalModeBack) {
  DeviceOptions unit;
  unit.start = DeviceOptions::Start::kOn;
  unit.factory_firmware = ksim::FirmwareVersion{2, 0, 1};
  auto sim = StartUnit(unit);
  sim->PowerOff();
  ASSERT_TRUE(sim->WaitForPhase(ksim::Simulator::Phase::kOff, 5000));
  EXPECT_EQ(forms::ReadDeviceIdentity(sim->DevicePath(), Quick()).status, forms::IdentityStatus::kNoAnswer);
  sim->SwitchOn();
  ASSERT_TRUE(sim->WaitForPhase(ksim::Simulator::Phase::kNormal, 5000));
  const forms::t_identity_result r = forms::ReadDeviceIdentity(sim->DevicePath(), Quick());
  ASSERT_TRUE(r.read()) << r.detail;
  EXPECT_EQ(r.identity.version, "2.0.1");
  sim->EnterProgrammingMode();
  EXPECT_TRUE(sim->WaitForPhase(ksim::Simulator::Phase::kBootstrap, 5000));
}

// Right after its restart the unit may hold a stray byte of the flash link's
// last turn; the wait asks again and gets the block.
TEST(DeviceIdentity, WaitAsksAgainPastAStrayByte) {
  DeviceOptions unit;
  unit.start = DeviceOptions::Start::kOn;
  unit.factory_firmware = ksim::FirmwareVersion{1, 4, 2};
  auto sim = StartUnit(unit);
  const uint8_t dle = 0x10;
  sim->Normal().Feed(&dle, 1);
  const forms::t_identity_result r = forms::WaitForDeviceIdentity(sim->DevicePath(), 20000, Quick());
  ASSERT_TRUE(r.read()) << r.detail;
  EXPECT_EQ(r.identity.version, "1.4.2");
}

// A unit waiting in its ROM loader hears the loader's own probe and nothing
// of the normal mode, and the wait for a restart ends at once: it will not
// start its firmware by itself.
TEST(DeviceIdentity, AUnitInItsLoaderIsNamedAndSentNoNormalModeByte) {
  DeviceOptions unit;
  unit.start = DeviceOptions::Start::kProgramming;
  unit.factory_firmware = ksim::FirmwareVersion{1, 0, 0};
  auto sim = StartUnit(unit);
  EXPECT_EQ(forms::ReadDeviceIdentity(sim->DevicePath(), Quick()).status, forms::IdentityStatus::kInLoader);
  const auto start = std::chrono::steady_clock::now();
  const forms::t_identity_result r = forms::WaitForDeviceIdentity(sim->DevicePath(), forms::kRestartWaitMs, Quick());
  EXPECT_EQ(r.status, forms::IdentityStatus::kInLoader) << r.detail;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(forms::kRestartWaitMs))
      << "no retries for a unit in its loader";
  EXPECT_EQ(sim->Snapshot().ignored_bytes, 0u) << "no normal-mode byte reached the ROM loader";
  EXPECT_TRUE(sim->Snapshot().deviations.empty());
}

// Another device type answers with its own name and memory size.
TEST(DeviceIdentity, ReadsTheNameAndMemoryOfAnotherDeviceType) {
  DeviceOptions unit;
  unit.start = DeviceOptions::Start::kOn;
  unit.factory_firmware = ksim::FirmwareVersion{1, 0, 0};
  unit.name = "Vibro 2";
  unit.memory_kb = 512;
  auto sim = StartUnit(unit);
  const forms::t_identity_result r = forms::ReadDeviceIdentity(sim->DevicePath(), Quick());
  ASSERT_TRUE(r.read()) << r.detail;
  EXPECT_EQ(r.identity.name, "Vibro 2");
  EXPECT_EQ(r.identity.memory_kb, 512);
}

TEST(DeviceIdentity, PortThatDoesNotOpenIsNamed) {
  const forms::t_identity_result r = forms::ReadDeviceIdentity("/dev/no-such-kervo-port", Quick());
  EXPECT_EQ(r.status, forms::IdentityStatus::kPortFailed);
}

}  // namespace
