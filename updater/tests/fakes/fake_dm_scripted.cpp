// A download manager that succeeds at once, except for the export named by
// FAKE_DM_FAIL ("DmEraseChip=16": that export ends with raw code 16), or by
// FAKE_DM_START_FAIL ("DmLogin=250": that started operation refuses to start
// with 250 while the status still answers the previous operation's result,
// as the real one does when HLVCmd.so is missing). It lets the program's
// failure paths run without a board behind the line.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "iface/records.h"
#include "platform/export.h"

namespace {

int32_t last = 0;
HexSector image_run{0x0, 0xF, 0x10};  // the image the check sees: 16 bytes at 0

int32_t Scripted(const char* variable, const char* name) {
  const char* script = std::getenv(variable);
  const size_t n = std::strlen(name);
  if (script != nullptr && std::strncmp(script, name, n) == 0 && script[n] == '=') return std::atoi(script + n + 1);
  return 0;
}

int32_t Outcome(const char* name) { return Scripted("FAKE_DM_FAIL", name); }

int32_t Started(const char* name) {
  if (const int32_t refused = Scripted("FAKE_DM_START_FAIL", name); refused != 0) return refused;
  last = Outcome(name);
  return 0;
}

}  // namespace

FL_EXPORT int32_t DmLoadFile(const char*, int32_t, void*) { return Started("DmLoadFile"); }
FL_EXPORT int32_t DmLogin(const char*, void*, void*) { return Started("DmLogin"); }
FL_EXPORT int32_t DmFindFlashLib(void*, void*) { return Outcome("DmFindFlashLib"); }
FL_EXPORT int32_t DmSelectFlashLib(void*) { return Outcome("DmSelectFlashLib"); }
FL_EXPORT int32_t DmEraseChip(void*) { return Outcome("DmEraseChip"); }
FL_EXPORT int32_t DmProgFlash(int32_t, void*) { return Started("DmProgFlash"); }
FL_EXPORT int32_t DmGetCurrentThreadStatus() { return last; }
FL_EXPORT int32_t DmGetProgress() { return 100; }
FL_EXPORT int32_t DmExitBurnsuite(void*) { return Outcome("DmExitBurnsuite"); }
FL_EXPORT int32_t DmFreeMemory(void*) { return 0; }
FL_EXPORT int32_t DmGetHexFileInfo(uint32_t, HexFileInfo* info) {
  info->image_size = 16;
  info->sector_count = 1;
  info->sectors = &image_run;
  return 0;
}
