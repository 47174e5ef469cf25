#pragma once
// The download manager's exports (HLVDm) that the updater binds by name.
#include <cstdint>

#include "iface/records.h"

extern "C" {
using DmLoadFileFn = int32_t (*)(const char* path, int32_t mode, ThreadInfo* thread);
using DmLoginFn = int32_t (*)(const char* module_ini, LoginInfo* login, ThreadInfo* thread);
using DmFindFlashLibFn = int32_t (*)(FlashLibRequest* request, FlashLibInfo* info);
using DmSelectFlashLibFn = int32_t (*)(FlashLibSelection* selection);
using DmEraseChipFn = int32_t (*)(EraseResult* result);
using DmProgFlashFn = int32_t (*)(int32_t offset, ThreadInfo* thread);
using DmGetCurrentThreadStatusFn = int32_t (*)();
using DmGetProgressFn = int32_t (*)();
using DmExitBurnsuiteFn = int32_t (*)(ExitRequest* request);
using DmFreeMemoryFn = int32_t (*)(void* block);
}

// Further exports, bound beside the ten above when the library has them:
// describing an image, stopping a running operation, reading a device back.
extern "C" {
using DmGetHexFileInfoFn = int32_t (*)(uint32_t offset, HexFileInfo* info);
using DmStopCurrentThreadFn = int32_t (*)();
using DmSendPasswordFn = int32_t (*)(PasswordRecord* password);
using DmReadFlashFn = int32_t (*)(ReadRequest* request, ThreadInfo* thread);
using DmSaveFileFn = int32_t (*)(const char* path, int32_t mode, ThreadInfo* thread);
}
