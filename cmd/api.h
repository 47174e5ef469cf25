#pragma once
// The command library's operations behind its exports: the one-at-a-time
// rule, thread starts and the routing to login and protocol code.
// While an operation runs, a start and a target command are refused with
// 192 (kThreadRunning); status, progress and stop stay available.
#include <cstdint>

#include "iface/records.h"

namespace hlvcmd::api {

int32_t Login(const char* module_ini, LoginInfo* info, ThreadInfo* thread);
int32_t ExitBurnsuite(ExitRequest* request);
int32_t FindFlashLib(FlashLibRequest* request, FlashLibInfo* info);
int32_t SelectFlashLib(FlashLibSelection* selection);
int32_t SetFlashBaseAddress(BaseAddressRecord* record);
int32_t EnableProtectedAreas(uint32_t value);
int32_t EraseChip(EraseResult* result);
int32_t EraseSectors(EraseRange* range, EraseResult* result, ThreadInfo* thread);
int32_t EraseBlocks(EraseRange* range, EraseResult* result, ThreadInfo* thread);
int32_t GetSectorStatus(StatusRequest* request, StatusResult* result, ThreadInfo* thread);
int32_t ProgFlash(ProgChunk* chunk);
int32_t ReadFlash(ReadRequest* request, ReadBuffer* buffer, ThreadInfo* thread);
int32_t SendPassword(PasswordRecord* password);
int32_t CheckOldBurnsuite();
int32_t GetCurrentThreadStatus();
int32_t GetProgress();
int32_t StopCurrentThread();
int32_t FreeMemory(void* block);

}  // namespace hlvcmd::api
