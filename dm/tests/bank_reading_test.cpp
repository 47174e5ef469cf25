// The module ini's bank addresses: the download manager's geometry and the
// bank list the front ends check images against must read them alike, both as
// the board files write them ("0x" prefix) and without a prefix, where a
// decimal reading would put the bank elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dm/geometry/ini_number.h"
#include "dm/geometry/sector_table.h"
#include "iface/return_codes.h"
#include "platform/flash_banks.h"
#include "platform/temp_dir.h"

namespace {

struct BankCase {
  const char* name;
  const char* flash_config;  // the [FlashConfig] lines
  std::vector<plat::FlashBank> banks;
};

void PrintTo(const BankCase& c, std::ostream* os) { *os << c.name; }

class BankReading : public ::testing::TestWithParam<BankCase> {};

TEST_P(BankReading, GeometryAndBankListAgree) {
  const BankCase& c = GetParam();
  const plat::testing::TempDir dir("banks");
  const std::string ini = dir.Write("Modul.ini", std::string("[FlashConfig]\n") + c.flash_config);

  const std::vector<plat::FlashBank> banks = plat::ReadFlashBanks(ini);
  ASSERT_EQ(banks.size(), c.banks.size());
  // One sector at offset 0: the geometry's first block starts at the bank's FlashStart.
  const dm::IniFile library(plat::ProfileText::Parse(
      "[General]\nNumberOfBlocks=1\n[Block 1]\nOffset=0\nSectorSize=0x100\nNumberOfSectors=1\n"));
  for (unsigned i = 0; i < banks.size(); ++i) {
    EXPECT_EQ(banks[i].first, c.banks[i].first) << "bank " << i;
    EXPECT_EQ(banks[i].last, c.banks[i].last) << "bank " << i;
    const dm::SectorTable t = dm::ReadSectorTable(dm::IniFile(ini), library, i);
    ASSERT_EQ(t.code, rc::kSuccessful) << "bank " << i;
    ASSERT_EQ(t.blocks.size(), 1u) << "bank " << i;
    EXPECT_EQ(+t.blocks[0].start, banks[i].first) << "bank " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ModuleIni, BankReading,
    ::testing::Values(
        BankCase{"board_files",
                 "FlashBanks=2\nFlashStart=0x000000\nFlashEnd=0x0FFFFF\nFlashMode=1\n"
                 "FlashStart1=0xC00000\nFlashEnd1=0xC0FFFF\nFlashMode1=1\n",
                 {{0, 0x0FFFFF}, {0xC00000, 0xC0FFFF}}},
        // Decimal would read 400000 as 0x61A80 and 4FFFFF as 4.
        BankCase{"hex_without_prefix", "FlashStart=400000\nFlashEnd=4FFFFF\nFlashMode=1\n", {{0x400000, 0x4FFFFF}}},
        BankCase{"digits_only", "FlashStart=10\nFlashEnd=20\nFlashMode=1\n", {{0x10, 0x20}}},
        // FlashBanks absent counts as one bank; a bank without its end is left out.
        BankCase{"banks_absent", "FlashStart=0x100\nFlashEnd=0x1FF\nFlashMode=1\nFlashStart1=0x200\nFlashEnd1=0x2FF\n",
                 {{0x100, 0x1FF}}},
        BankCase{"end_missing", "FlashStart=0x100\nFlashMode=1\n", {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
