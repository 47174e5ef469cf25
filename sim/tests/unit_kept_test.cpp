// The unit as it is carried away and brought back: its flash kept in a file
// across two runs of the simulator, cut mid-update or whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim/core/simulator.h"

namespace fs = std::filesystem;

namespace {

ksim::SimOptions Unit(const fs::path& flash_file) {
  ksim::SimOptions o;
  o.program_dir = FIRMLIFT_PROGRAM_DIR;
  o.flash_file = flash_file.string();
  o.device_unit.start = ksim::DeviceOptions::Start::kOn;
  return o;
}

TEST(UnitKept, TheFlashFileBringsTheUnitBackAsItWas) {
  const fs::path dir = fs::temp_directory_path() / ("unit_kept_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "flash.bin";
  using Phase = ksim::Simulator::Phase;
  {
    ksim::SimOptions o = Unit(file);
    o.device_unit.factory_firmware = ksim::FirmwareVersion{1, 2, 3};
    ksim::Simulator sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    EXPECT_EQ(sim.CurrentPhase(), Phase::kNormal);
  }  // ended: the flash goes into the file
  {
    ksim::Simulator sim(Unit(file));
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    ASSERT_TRUE(sim.FirmwareInFlash());
    EXPECT_EQ(*sim.FirmwareInFlash(), (ksim::FirmwareVersion{1, 2, 3})) << "no factory firmware: it came from the file";
    EXPECT_EQ(sim.CurrentPhase(), Phase::kNormal);
  }
  {
    // A file kept from another board is refused, not half used.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "short";
    ksim::Simulator sim(Unit(file));
    std::string error;
    EXPECT_FALSE(sim.Start(&error));
    EXPECT_NE(error.find("flash file"), std::string::npos) << error;
  }
  fs::remove_all(dir);
}

}  // namespace
