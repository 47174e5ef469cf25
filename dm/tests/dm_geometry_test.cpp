// Geometry through HLVDm's exports: bank selection, general information,
// relative areas after a geometry read.
#include <gtest/gtest.h>

#include <cstring>

#include "dm_library.h"

namespace dmtest {
namespace {

// Checks how HLVDm turns the module ini and the flash-library file into flash addresses and sector
// sizes. The fixture writes both files and logs in before a test body runs; the body then picks a
// bank, reads the geometry through Select, or asks for areas and erases. Order matters: an area
// given relative to the flash start has no address until a geometry read has fixed that start.
const uint16_t kIds[4] = {0x0001, 0x00C8, 0x7007, 0x0013};

class DmGeometry : public DmFixture {
 protected:
  void SetUp() override {
    WriteFlashLibrary(kIds, "[General]\nNumberOfBlocks=1\n[Block 1]\nOffset=0\nSectorSize=0x8000\nNumberOfSectors=8\n");
    SetUpLibrary();
    LoginWith(
        "ModulName=Board A\nMicrocontroller=MCU-X\n"
        "NumberOfProtectedAreas=1\n[Protected Area 1]\nStartAddress=+1000\nEndAddress=+1FFF\n"
        "[FlashConfig]\nFlashBanks=2\nFlashStart=0\nFlashEnd=0x40000\nFlashMode=1\n"
        "FlashStart1=0x400000\nFlashEnd1=0x440000\nFlashMode1=0\n");
  }
  SectorInfos Select() { return SelectFlashLibrary(kIds); }
};

TEST_F(DmGeometry, BankSelectsStartEndAndSizeFactor) {
  BaseAddressRecord bank1{0x400000, 0};
  EXPECT_EQ(api.SetFlashBaseAddress(&bank1), rc::kSuccessful);
  EXPECT_EQ(CountCalls("CmmSetFlashBaseAddress 0x400000"), 1);
  const SectorInfos infos = Select();
  ASSERT_EQ(+infos.block_count, 1);
  EXPECT_EQ(+infos.blocks[0].start, 0x400000u);
  EXPECT_EQ(+infos.blocks[0].sector_size, 0x10000u);  // FlashMode1 = 0 doubles
  // The bank spans 0x40000 bytes and a doubled sector takes 0x10000, so 4 of the library's 8
  // sectors fit.
  EXPECT_EQ(+infos.blocks[0].sector_count, 4);        // cut at FlashEnd1
  // Relative areas count from the flash start of the last geometry read.
  ProtectedAreas areas{};
  ASSERT_EQ(api.GetProtectedAreas(&areas), rc::kSuccessful);
  EXPECT_EQ(+areas.protected_areas[0].first, 0x401000u);
  EXPECT_EQ(+areas.protected_areas[0].last, 0x401FFFu);
}

TEST_F(DmGeometry, MissingBankKeyIsNotForwarded) {
  // Replaces the ini used for the login with one that lacks FlashStart1; the error shows that the
  // bank keys are read at this call.
  WriteModuleIni("[FlashConfig]\nFlashBanks=2\nFlashStart=0\n");
  BaseAddressRecord bank1{0x400000, 0};
  EXPECT_EQ(api.SetFlashBaseAddress(&bank1), rc::kInvalidFileFormat);
  EXPECT_EQ(CountCalls("CmmSetFlashBaseAddress"), 0);
}

TEST_F(DmGeometry, RelativeAreaBeforeGeometryRead) {
  ProtectedAreas areas{};
  EXPECT_EQ(api.GetProtectedAreas(&areas), rc::kNoModuleSelected);
  EXPECT_EQ(+areas.protected_count, 1);
  // Where the area lies is unknown: an erase is refused rather than risked.
  EraseRange range{0x0, 0xFF, 0};
  EraseResult result{};
  ThreadInfo thread{};
  EXPECT_EQ(api.EraseSectors(&range, &result, &thread), rc::kSoftwareProtected);
  // The read fixes the flash start at 0, which puts the area at 0x1000..0x1FFF, clear of the range
  // 0..0xFF.
  Select();
  EXPECT_EQ(api.EraseSectors(&range, &result, &thread), rc::kSuccessful);
}

TEST_F(DmGeometry, GeneralInfos) {
  GeneralInfos infos{};
  ASSERT_EQ(api.GetGeneralInfos(&infos), rc::kSuccessful);
  EXPECT_STREQ(infos.module_name, "Board A");
  EXPECT_STREQ(infos.microcontroller, "MCU-X");
  EXPECT_EQ(+infos.flash_mode, 1);
}

}  // namespace
}  // namespace dmtest
