// A download manager that lacks DmFreeMemory: the binding must refuse it.
#include <cstdint>

#include "platform/export.h"

// Each stub answers 0 and ignores its arguments, so a refusal of this library can only come from
// what it fails to export, not from an answer it gave.
FL_EXPORT int32_t DmLoadFile(const char*, int32_t, void*) { return 0; }
FL_EXPORT int32_t DmLogin(const char*, void*, void*) { return 0; }
FL_EXPORT int32_t DmFindFlashLib(void*, void*) { return 0; }
FL_EXPORT int32_t DmSelectFlashLib(void*) { return 0; }
FL_EXPORT int32_t DmEraseChip(void*) { return 0; }
FL_EXPORT int32_t DmProgFlash(int32_t, void*) { return 0; }
FL_EXPORT int32_t DmGetCurrentThreadStatus() { return 0; }
FL_EXPORT int32_t DmGetProgress() { return 0; }
FL_EXPORT int32_t DmExitBurnsuite(void*) { return 0; }
