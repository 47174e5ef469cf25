#pragma once
// The command library's exports (HLVCmd), as its callers bind them by name.
// Every argument and result is 32 bits wide or a pointer; results are raw codes.
#include <cstdint>

#include "iface/records.h"

extern "C" {
using CmmLoginFn = int32_t (*)(const char* module_ini, LoginInfo* login, ThreadInfo* thread);
using CmmExitBurnsuiteFn = int32_t (*)(ExitRequest* request);
using CmmFindFlashLibFn = int32_t (*)(FlashLibRequest* request, FlashLibInfo* info);
using CmmSelectFlashLibFn = int32_t (*)(FlashLibSelection* selection);
using CmmSetFlashBaseAddressFn = int32_t (*)(BaseAddressRecord* record);
using CmmEnableProtectedAreasFn = int32_t (*)(uint32_t value);
using CmmEraseChipFn = int32_t (*)(EraseResult* result);
using CmmEraseSectorsFn = int32_t (*)(EraseRange* range, EraseResult* result, ThreadInfo* thread);
using CmmEraseBlocksFn = int32_t (*)(EraseRange* range, EraseResult* result, ThreadInfo* thread);
using CmmGetSectorStatusFn = int32_t (*)(StatusRequest* request, StatusResult* result, ThreadInfo* thread);
using CmmProgFlashFn = int32_t (*)(ProgChunk* chunk);
using CmmReadFlashFn = int32_t (*)(ReadRequest* request, ReadBuffer* buffer, ThreadInfo* thread);
using CmmSendPasswordFn = int32_t (*)(PasswordRecord* password);
using CmmCheckOldBurnsuiteFn = int32_t (*)();
using CmmGetCurrentThreadStatusFn = int32_t (*)();
using CmmGetProgressFn = int32_t (*)();
using CmmStopCurrentThreadFn = int32_t (*)();
using CmmFreeMemoryFn = int32_t (*)(void* block);
// Optional exports HLVDm looks for; the shipped HLVCmd has neither.
using CmmAddOwnPagesFn = int32_t (*)(uint32_t value);
using CmmProgStatusByteFn = int32_t (*)();
}
