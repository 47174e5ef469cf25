#pragma once
// A fresh HLVDm for one test: a copy of HLVDm.so and a fake command library
// in a temporary directory (HLVDm binds from its own directory), loaded as
// the updater loads it, with the fake's scripting hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dm/tests/fake_cmd/fake_cmd.h"
#include "iface/records.h"
#include "iface/return_codes.h"
#include "platform/library.h"
#include "platform/temp_dir.h"

namespace dmtest {

namespace fs = std::filesystem;

struct DmApi {
  int32_t (*Login)(const char*, LoginInfo*, ThreadInfo*);
  int32_t (*FindFlashLib)(FlashLibRequest*, FlashLibInfo*);
  int32_t (*SelectFlashLib)(FlashLibSelection*);
  int32_t (*GetSectorInfos)(FlashLibInfo*, SectorInfos*);
  int32_t (*GetGeneralInfos)(GeneralInfos*);
  int32_t (*GetProtectedAreas)(ProtectedAreas*);
  int32_t (*SetFlashBaseAddress)(BaseAddressRecord*);
  int32_t (*EnableProtectedAreas)(uint32_t);
  int32_t (*EraseChip)(EraseResult*);
  int32_t (*EraseSectors)(EraseRange*, EraseResult*, ThreadInfo*);
  int32_t (*EraseBlocks)(EraseRange*, EraseResult*, ThreadInfo*);
  int32_t (*GetSectorStatus)(StatusRequest*, StatusResult*, ThreadInfo*);
  int32_t (*LoadFile)(const char*, int32_t, ThreadInfo*);
  int32_t (*SaveFile)(const char*, int32_t, ThreadInfo*);
  int32_t (*GetHexFileInfo)(uint32_t, HexFileInfo*);
  int32_t (*ProgFlash)(int32_t, ThreadInfo*);
  int32_t (*ReadFlash)(ReadRequest*, ThreadInfo*);
  int32_t (*SendPassword)(PasswordRecord*);
  int32_t (*AddOwnPages)(uint32_t);
  int32_t (*CheckOldBurnsuite)();
  int32_t (*GetCurrentThreadStatus)();
  int32_t (*GetProgress)();
  int32_t (*StopCurrentThread)();
  int32_t (*ExitBurnsuite)(ExitRequest*);
  int32_t (*FreeMemory)(void*);
};

// The names of the Dm table, in its order.
inline const std::vector<std::string>& DmExportNames() {
  static const std::vector<std::string> names = {
      "DmLogin", "DmFindFlashLib", "DmSelectFlashLib", "DmGetSectorInfos", "DmGetGeneralInfos",
      "DmGetProtectedAreas", "DmSetFlashBaseAddress", "DmEnableProtectedAreas", "DmEraseChip", "DmEraseSectors",
      "DmEraseBlocks", "DmGetSectorStatus", "DmLoadFile", "DmSaveFile", "DmGetHexFileInfo", "DmProgFlash",
      "DmReadFlash", "DmSendPassword", "DmAddOwnPages", "DmCheckOldBurnsuite", "DmGetCurrentThreadStatus",
      "DmGetProgress", "DmStopCurrentThread", "DmExitBurnsuite", "DmFreeMemory"};
  return names;
}

// The whole file as bytes ("" when unreadable).
std::string ReadFileText(const std::string& path);

using TempDir = plat::testing::TempDir;

// Loads HLVDm from a fresh directory holding the fake `fake_variant`
// ("FakeCmd", "FakeCmdStd", "FakeCmdNoLogin") under the file name
// `fake_file` (e.g. "HLVCmd.so").
class DmFixture : public ::testing::Test {
 protected:
  void SetUpLibrary(const std::string& fake_variant = "FakeCmd", const std::string& fake_file = "FakeCmd.so");
  void TearDown() override;

  // A module ini in the temporary directory; CommandDll names the fake and
  // `extra` continues section General (it may open further sections).
  std::string WriteModuleIni(const std::string& extra = "", const std::string& command_dll = "FakeCmd");
  // Logs in with a module ini that names the fake; expects 0.
  void LoginWith(const std::string& extra = "");
  // Polls DmGetCurrentThreadStatus until it leaves 192.
  int32_t WaitForWorker();
  std::vector<std::string> Calls() const;
  // A flash-library file for identifiers `ids`, found through Burnsuite.ini
  // next to the test program (written atomically: tests run in parallel).
  static void WriteFlashLibrary(const uint16_t (&ids)[4], const std::string& text);
  // The fake reports `ids`; DmFindFlashLib, DmSelectFlashLib, then the
  // geometry (expected to read).
  SectorInfos SelectFlashLibrary(const uint16_t (&ids)[4]);
  // Starts a load and waits for its end.
  int32_t Load(const std::string& path, int32_t mode);
  int32_t CountCalls(const std::string& prefix) const;

  TempDir dir_{"dmtest"};
  plat::LibHandle dm_ = nullptr;
  plat::LibHandle fake_ = nullptr;
  const FakeCmdHook* fake = nullptr;
  DmApi api{};
  std::string ini_;
};

}  // namespace dmtest
