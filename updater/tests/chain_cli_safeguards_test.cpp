// firmlift-cli's safeguards against one simulated Kervo: what it refuses
// before anything is written (battery, device type, version change), when a
// flash counts as done (the unit runs the image's version), and a unit cut
// mid-update, unplugged and brought back, named and repaired. No row may send
// a normal-mode byte into the ROM loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "chain_boards.h"
#include "chain_program.h"
#include "chain_support.h"
#include "sim/core/simulator.h"
#include "sim/model/firmware_record.h"
#include "sim/normal/normal_device.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How the unit is found when the run starts.
enum class Unit {
  kOn,            // runs its firmware; the fixture puts it into programming mode once its identity was read
  kLoader,        // already waits in its ROM loader, clip out: it starts its firmware at the exit
  kLoaderForGood, // in its ROM loader with the paper clip in for good
};

struct SafeguardCase {
  const char* name;
  Unit unit = Unit::kOn;
  std::optional<ksim::FirmwareVersion> image{};  // none: an image without a version record
  std::vector<std::string> args{};
  int code = 0;
  const char* says = "";  // in the output
  bool flashed = true;
  uint8_t battery = 87;
  const char* device_name = "Kervo Sim";
  uint16_t memory_kb = 2048;
};

void PrintTo(const SafeguardCase& c, std::ostream* os) { *os << c.name; }

class CliSafeguards : public ::testing::TestWithParam<SafeguardCase> {
 protected:
  chain::Watchdog watchdog_{300, "firmlift-cli safeguards"};
};

TEST_P(CliSafeguards, RefusesBeforeTheEraseOrConfirmsAfterTheRestart) {
  const SafeguardCase& c = GetParam();
  ksim::SimOptions o = chain::RunningUnit(c.battery);
  o.device_unit.name = c.device_name;
  o.device_unit.memory_kb = c.memory_kb;
  if (c.unit == Unit::kLoaderForGood) o.device_unit.start = ksim::DeviceOptions::Start::kProgramming;
  chain::Boards boards({o});
  ASSERT_EQ(boards.error(), "");
  ksim::Simulator& sim = boards.sim(0);
  if (c.unit == Unit::kLoader) sim.EnterProgrammingMode();

  chain::ScratchProgram program(c.name, false, "firmlift-cli");
  const chain::Image image = c.image ? chain::VersionedImage(*c.image) : chain::SmallImage();
  const std::string hex = (program.dir() / "image.hex").string();
  chain::WriteHex(image, hex);
  std::vector<std::string> args = {"flash", "--port", "COM3", hex, "--json", "--search-timeout", "30",
                                   "--records", (program.dir() / "records.sqlite").string()};
  args.insert(args.end(), c.args.begin(), c.args.end());

  // The fixture: once the identity was read (connect, block, disconnect), the
  // unit is put into its programming mode for the search.
  std::thread fixture([&] {
    if (c.unit == Unit::kOn && sim.Normal().WaitReceived(3, 30000)) sim.EnterProgrammingMode();
  });
  const chain::ProgramRun run = program.Run(args, boards.Env(), 240);
  fixture.join();
  EXPECT_EQ(run.exit_code, c.code) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, c.says)) << run.out;
  if (c.flashed) {
    EXPECT_EQ(boards.Compare(0, image), "");
  } else {
    EXPECT_EQ(sim.FirmwareInFlash(), (ksim::FirmwareVersion{0, 9, 0})) << "refused, yet the flash changed";
  }
  EXPECT_EQ(sim.Snapshot().ignored_bytes, 0u) << "no normal-mode byte reached the ROM loader";
  EXPECT_EQ(sim.Snapshot().deviations, std::vector<std::string>{});
}

const std::vector<std::string> kIdentify = {"--identify"};
std::vector<std::string> Identify(std::initializer_list<const char*> more) {
  std::vector<std::string> a = kIdentify;
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliSafeguards,
    ::testing::Values(
        SafeguardCase{.name = "upgrade_confirmed", .image = ksim::FirmwareVersion{2, 0, 0}, .args = kIdentify,
                      .says = "\"firmware_after\":\"2.0.0\""},
        SafeguardCase{.name = "battery_not_read_in_loader", .unit = Unit::kLoader,
                      .image = ksim::FirmwareVersion{2, 0, 0}, .args = kIdentify, .code = 7,
                      .says = "could not be read", .flashed = false},
        SafeguardCase{.name = "battery_check_skipped", .unit = Unit::kLoader, .image = ksim::FirmwareVersion{2, 0, 0},
                      .args = Identify({"--skip-battery-check"}), .says = "The battery was not checked"},
        SafeguardCase{.name = "battery_20_percent", .image = ksim::FirmwareVersion{2, 0, 0},
                      .args = Identify({"--skip-battery-check"}), .code = 7, .says = "battery is at 20 %",
                      .flashed = false, .battery = 20},
        SafeguardCase{.name = "another_device_type", .image = ksim::FirmwareVersion{2, 0, 0}, .args = kIdentify,
                      .code = 10, .says = "names itself \\\"Vibro 2\\\"", .flashed = false,
                      .device_name = "Vibro 2"},
        SafeguardCase{.name = "another_memory_variant", .image = ksim::FirmwareVersion{2, 0, 0}, .args = kIdentify,
                      .code = 10, .says = "memory variant 0", .flashed = false, .memory_kb = 512},
        SafeguardCase{.name = "downgrade", .image = ksim::FirmwareVersion{0, 5, 0}, .args = kIdentify, .code = 10,
                      .says = "--allow-older", .flashed = false},
        SafeguardCase{.name = "downgrade_allowed", .image = ksim::FirmwareVersion{0, 5, 0},
                      .args = Identify({"--allow-older"}), .says = "\"firmware_after\":\"0.5.0\""},
        SafeguardCase{.name = "reinstall", .image = ksim::FirmwareVersion{0, 9, 0}, .args = kIdentify, .code = 10,
                      .says = "--allow-reinstall", .flashed = false},
        SafeguardCase{.name = "reinstall_allowed", .image = ksim::FirmwareVersion{0, 9, 0},
                      .args = Identify({"--allow-reinstall"}), .says = "\"firmware_after\":\"0.9.0\""},
        SafeguardCase{.name = "no_version_record", .unit = Unit::kLoaderForGood,
                      .code = 9, .says = "\"code_name\":\"NotConfirmed\""},
        SafeguardCase{.name = "stays_in_its_loader", .unit = Unit::kLoaderForGood,
                      .image = ksim::FirmwareVersion{2, 0, 0}, .args = Identify({"--skip-battery-check"}), .code = 9,
                      .says = "still in its programming mode"}),
    [](const auto& p) { return std::string(p.param.name); });

// Cut while its flash is written, carried away (the simulator ended) and
// brought back from its flash file: the next run names it half written and
// repairs it.
TEST(CliHalfWritten, ACutUnitBroughtBackIsNamedAndRepaired) {
  chain::Watchdog watchdog(300, "half-written unit");
  chain::ScratchProgram program("half_written", false, "firmlift-cli");
  const fs::path flash_file = program.dir() / "unit-flash.bin";
  const std::string records = (program.dir() / "records.sqlite").string();
  const chain::Image image = chain::VersionedImage({2, 0, 0});
  const std::string hex = (program.dir() / "image.hex").string();
  chain::WriteHex(image, hex);
  const std::vector<std::string> args = {"flash", "--port", "COM3", hex, "--json", "--search-timeout", "30",
                                         "--records", records};
  {
    ksim::SimOptions o = chain::RunningUnit(87, {ksim::PowerCut::At::kProgramBank, 0});
    o.flash_file = flash_file.string();
    o.device_unit.start = ksim::DeviceOptions::Start::kProgramming;
    chain::Boards boards({o});
    ASSERT_EQ(boards.error(), "");
    const chain::ProgramRun cut = program.Run(args, boards.Env(), 240);
    EXPECT_NE(cut.exit_code, 0) << cut.out;
    EXPECT_EQ(boards.sim(0).PowerCuts(), 1u);
  }  // unplugged: the flash stays in its file
  ksim::SimOptions o;
  o.flash_file = flash_file.string();
  o.device_unit.start = ksim::DeviceOptions::Start::kOn;
  chain::Boards boards({o});
  ASSERT_EQ(boards.error(), "");
  EXPECT_FALSE(boards.sim(0).FirmwareInFlash()) << "the cut left no whole firmware";
  boards.sim(0).EnterProgrammingMode();
  const chain::ProgramRun next = program.Run(args, boards.Env(), 240);
  EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
  EXPECT_TRUE(Has(next.out, "\"event\":\"notice\"") && Has(next.out, "was cut off at DmProgFlash") &&
              Has(next.out, "half-written firmware") && Has(next.out, "repairs it"))
      << next.out;
  EXPECT_EQ(boards.Compare(0, image), "");
  ASSERT_TRUE(boards.sim(0).WaitForPhase(ksim::Simulator::Phase::kNormal, 10000));
  EXPECT_EQ(boards.sim(0).FirmwareInFlash(), (ksim::FirmwareVersion{2, 0, 0}));

  // Repaired: the run after that says nothing of it.
  boards.sim(0).EnterProgrammingMode();
  const chain::ProgramRun again = program.Run(args, boards.Env(), 240);
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_FALSE(Has(again.out, "half-written")) << again.out;
}

}  // namespace
