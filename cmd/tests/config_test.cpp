// Reading the module ini: bank modes, decimal texts and non-access areas.
#include <gtest/gtest.h>

#include "cmd/config/module_ini.h"
#include "cmd_test_support.h"
#include "platform/temp_dir.h"

using namespace hlvcmd;

namespace {

// Runs each ini text through a real file: Ini writes it into the fixture's scratch directory and
// opens it as a ModuleIni, which the test then hands to one reader such as BankModeByStart,
// PortText or ReadNonAccessAreas. The tables pair an ini text and an argument with the value
// expected back. Ini uses the same path at each call, so a test has one ini file at a time.
class ModuleIniTest : public ::testing::Test {
 protected:
  ModuleIni Ini(const std::string& text) {
    cmdtest::WriteFile(dir / "Modul.ini", text);
    return ModuleIni((dir / "Modul.ini").string());
  }
  plat::testing::TempDir scratch{"cmd_config"};
  // Initialised from scratch, and members initialise in declaration order, so it has to stay below
  // it.
  const std::filesystem::path dir = scratch.path();
};

TEST_F(ModuleIniTest, BankModeFollowsTheBankCountAndTheStartScan) {
  // Three different modes, so the result tells which key was read. There is no FlashStart2: 0x33
  // can only come from the fallback.
  const std::string banks = "FlashStart=0x0\nFlashMode=0x11\nFlashStart1=0x8000\nFlashMode1=0x22\nFlashMode2=0x33\n";
  struct Case {
    const char* count;
    uint32_t start;
    uint8_t mode;
  } cases[] = {
      {"", 0x0, 0x11},             // absent: one bank
      {"", 0x8000, 0x22},          // no match within one bank: the key of index 1
      {"FlashBanks=2\n", 0x8000, 0x22},
      {"FlashBanks=2\n", 0x1234, 0x33},  // no match: the key of index 2
      {"FlashBanks=0\n", 0x8000, 0x11},  // no bank: "FlashMode"
      {"FlashBanks=0x102\n", 0x8000, 0x22},  // low 8 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.count) + std::to_string(c.start));
    EXPECT_EQ(BankModeByStart(Ini("[FlashConfig]\n" + std::string(c.count) + banks), c.start), c.mode);
  }
}

TEST_F(ModuleIniTest, ThePortIsAComNameCutToItsLengthOrADevicePathWhole) {
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0";
  struct Case {
    std::string value;
    // Number of characters kept of a COM name: at 9, "COM3456789012" becomes "COM345678". The
    // device path is longer than both cuts, so its whole return shows that no cut was made.
    size_t cut;
    std::string port;
  } cases[] = {
      {"COM3", 9, "COM3"},
      {"COM3456789012", 9, "COM345678"},
      {"COM3456789012345", 14, "COM34567890123"},
      {by_id, 9, by_id},
      {by_id, 14, by_id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(PortText(Ini("[RS232]\nCOM=" + c.value + "\n"), "RS232", c.cut), c.port);
  }
}

TEST_F(ModuleIniTest, DecimalTextsStopAtTheFirstNonDigit) {
  ModuleIni ini = Ini("[General]\nA=57600\nB=12ab\nC=x1\nD=\n");
  EXPECT_EQ(ini.Decimal("General", "A", 19), 57600u);
  EXPECT_EQ(ini.Decimal("General", "B", 19), 12u);
  EXPECT_EQ(ini.Decimal("General", "C", 19), 0u);
  EXPECT_EQ(ini.Decimal("General", "D", 19), 0u);
  EXPECT_EQ(ini.Decimal("General", "Absent", 19), 0u);
  // "57600" cut to 3 characters is "576", and only then converted.
  EXPECT_EQ(ini.Decimal("general", "a", 3), 576u);  // names without regard to case, text cut first
}

TEST_F(ModuleIniTest, NonAccessAreasAreReadUpToTheirCount) {
  auto areas = ReadNonAccessAreas(Ini(
      "[General]\nNumberOfNonAccessAreas=2\n"
      "[Non Access Area 1]\nStartAddress=0x100\nEndAddress=0x1FF\n"
      "[Non Access Area 3]\nStartAddress=0x300\nEndAddress=0x3FF\n"));
  // The count decides, not the sections present: section 2 is absent but takes its slot, and
  // section 3 exists but lies beyond the count of 2.
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].first, 0x100u);
  EXPECT_EQ(areas[0].last, 0x1FFu);
  EXPECT_EQ(areas[1].first, 0xFFFFFFFFu);  // absent section: -1
}

}  // namespace
