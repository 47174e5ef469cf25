// Flash geometry from the module ini and a flash-library file: number rule,
// size factor, the cut at FlashEnd, relative areas, the library file name.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dm/geometry/areas.h"
#include "dm/geometry/ini_number.h"
#include "dm/geometry/sector_table.h"
#include "iface/return_codes.h"

namespace {

// Checks how ini text becomes flash geometry: single numbers, the sector table, protected areas
// and the library file name. Ini() parses text held in memory, so the cases need no files on disk.
// ReadSectorTable gets the same module text in each table case and a different library text, which
// shows what each of the two contributes. The area test fills a GeometryState by hand, so it does
// not depend on the sector table being right.
dm::IniFile Ini(const std::string& text) { return dm::IniFile(plat::ProfileText::Parse(text)); }

// Digits are read as hex with or without "0x". Whatever stands before a lower-case 'x' is dropped,
// so "abcx10" gives 0x10, while "0X10" counts as bad text. Nine digits overflow and the top one
// falls off: "123456789" gives 0x23456789.
TEST(IniHex, Table) {
  const struct {
    const char* text;
    // Text with a non-hex character gives 0xFFFFFFFF, but empty text and a bare "0x" give 0.
    uint32_t value;
  } cases[] = {{"0x1F000", 0x1F000}, {"1F000", 0x1F000}, {"1f000", 0x1F000}, {"", 0},
               {"0x", 0},            {"12G", 0xFFFFFFFF}, {"+10", 0xFFFFFFFF}, {"123456789", 0x23456789},
               {"abcx10", 0x10},     {"0X10", 0xFFFFFFFF}};
  for (const auto& c : cases) EXPECT_EQ(dm::ParseIniHex(c.text), c.value) << c.text;
}

// Keys without a number belong to bank 0, keys ending in 1 to bank 1.
const char kModule[] =
    "[FlashConfig]\nFlashStart=0x0\nFlashEnd=0x100000\nFlashMode=1\n"
    "FlashStart1=0x400000\nFlashEnd1=0x4FFFFF\nFlashMode1=0\n";

struct TableCase {
  const char* name;
  unsigned bank;
  std::string library;
  int32_t code;
  // Compared in failing cases too, so a failing case must list the blocks left behind.
  std::vector<SectorBlock> blocks;
  // Compared on success only; the failing cases just fill in zeros.
  uint32_t flash_start, flash_end;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class SectorTableCases : public ::testing::TestWithParam<TableCase> {};

TEST_P(SectorTableCases, Reads) {
  const TableCase& c = GetParam();
  const dm::SectorTable t = dm::ReadSectorTable(Ini(kModule), Ini(c.library), c.bank);
  EXPECT_EQ(t.code, c.code);
  // Must end the test on a mismatch, because the loop below indexes t.blocks by the expected
  // count.
  ASSERT_EQ(t.blocks.size(), c.blocks.size());
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    // The unary plus hands over a copy of the value; EXPECT_EQ takes references, which cannot bind
    // to a field of a packed struct.
    EXPECT_EQ(+t.blocks[i].start, +c.blocks[i].start) << i;
    EXPECT_EQ(+t.blocks[i].sector_size, +c.blocks[i].sector_size) << i;
    EXPECT_EQ(+t.blocks[i].sector_count, +c.blocks[i].sector_count) << i;
  }
  if (c.code == rc::kSuccessful) {
    EXPECT_EQ(t.block_count, c.blocks.size());
    EXPECT_EQ(t.flash_start, c.flash_start);
    EXPECT_EQ(t.flash_end, c.flash_end);
  }
}

// In the first case 32 sectors of 0x10000 would reach 0x200000; FlashEnd 0x100000 leaves 16, and
// the block at 0x200000 disappears. The expected flash_end is the end of the last block kept, not
// the ini value: 0x10000 + 3 * 0x10000 = 0x40000 in the second case. A block with a missing value
// stays in the list as zeros, although its Offset was readable.
INSTANTIATE_TEST_SUITE_P(
    Geometry, SectorTableCases,
    ::testing::Values(
        TableCase{"cut_at_flash_end", 0,
                  "[General]\nNumberOfBlocks=2\n[Block 1]\nOffset=0\nSectorSize=0x10000\nNumberOfSectors=32\n"
                  "[Block 2]\nOffset=0x200000\nSectorSize=0x10000\nNumberOfSectors=4\n",
                  rc::kSuccessful, {{0, 0x10000, 16}}, 0, 0x100000},
        TableCase{"two_blocks_below_end", 0,
                  "[General]\nNumberOfBlocks=2\n[Block 1]\nOffset=0\nSectorSize=2000\nNumberOfSectors=8\n"
                  "[Block 2]\nOffset=0x10000\nSectorSize=0x10000\nNumberOfSectors=3\n",
                  rc::kSuccessful, {{0, 0x2000, 8}, {0x10000, 0x10000, 3}}, 0, 0x40000},
        // Bank 1: FlashMode 0 doubles the sector size; FlashEnd 0x4FFFFF cuts no sector.
        TableCase{"size_factor_and_partial_cut", 1,
                  "[General]\nNumberOfBlocks=1\n[Block 1]\nOffset=0\nSectorSize=0x8000\nNumberOfSectors=16\n",
                  rc::kSuccessful, {{0x400000, 0x10000, 16}}, 0x400000, 0x500000},
        TableCase{"no_blocks_key", 0, "[General]\nFlashID=1\n", rc::kInvalidFileFormat, {}, 0, 0},
        TableCase{"block_value_missing", 0,
                  "[General]\nNumberOfBlocks=2\n[Block 1]\nOffset=0\nSectorSize=0x1000\nNumberOfSectors=2\n"
                  "[Block 2]\nOffset=0x2000\nNumberOfSectors=2\n",
                  rc::kInvalidFileFormat, {{0, 0x1000, 2}, {0, 0, 0}}, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// FlashMode is the key left out. The failure comes before the library's table is begun, hence
// table_started stays false.
TEST(SectorTable, MissingBankKeyFails) {
  const dm::SectorTable t = dm::ReadSectorTable(Ini("[FlashConfig]\nFlashStart=0\nFlashEnd=0x1000\n"),
                                                Ini("[General]\nNumberOfBlocks=0\n"), 0);
  EXPECT_EQ(t.code, rc::kInvalidFileFormat);
  EXPECT_FALSE(t.table_started);
}

// '+' counts up from flash_start: 0x400000 + 0x1000 = 0x401000. '-' counts down from the last byte
// before flash_end: 0x100000 - 1 - 0xFFF = 0xFF000. With an unsigned end the start is read as a
// plain number, and "+1000" is not one, so it becomes 0xFFFFFFFF.
TEST(Areas, Table) {
  dm::GeometryState geometry;
  geometry.flash_start = 0x400000;
  geometry.flash_end = 0x100000;
  const struct {
    const char* start;
    const char* end;
    AddressRange range;
  } cases[] = {{"+1000", "+1FFF", {0x401000, 0x401FFF}},
               {"-FFF", "-0", {0xFF000, 0xFFFFF}},
               {"+1000", "2000", {0xFFFFFFFF, 0x2000}},
               {"  0x8000", "0x9FFF", {0x8000, 0x9FFF}}};
  for (const auto& c : cases) {
    const std::string ini = std::string("[Protected Area 1]\nStartAddress=") + c.start + "\nEndAddress=" + c.end + "\n";
    const auto area = dm::ReadArea(Ini(ini), dm::AreaKind::kProtected, 1, geometry);
    ASSERT_TRUE(area) << c.start;
    EXPECT_EQ(+area->first, +c.range.first) << c.start;
    EXPECT_EQ(+area->last, +c.range.last) << c.start;
  }
  // Relative areas need a geometry read first.
  EXPECT_FALSE(dm::ReadArea(Ini("[Protected Area 1]\nStartAddress=+0\nEndAddress=+1\n"), dm::AreaKind::kProtected, 1,
                            dm::GeometryState{}));
}

// The name is built from the third, second and fourth identifiers, each as four lower-case hex
// digits; the first does not appear in it.
TEST(FlashLibraryPath, NamedAfterIdentifiers) {
  FlashLibInfo id{{0x0001, 0x00C8, 0x2249, 0x0013}};
  // Burnsuite.ini is absent in this directory: the files lie in it directly.
  EXPECT_EQ(dm::FlashLibraryPath(id, "/nonexistent/dir/"), "/nonexistent/dir/2249x00c8x0013.ini");
}

}  // namespace
