/*
 * The operations share one process-wide State. Login binds the command library, the forwarding
 * operations look up their exports in it by name, and ExitBurnsuite releases it, so forwarding
 * works only between the two. Work that goes on in the background is followed through
 * GetCurrentThreadStatus and GetProgress.
 */
#pragma once
// HLVDm's operations, one per export; exports.cpp makes them C functions.
#include <cstdint>

#include "iface/records.h"

namespace dm {

// Frame: binding, status routing, stop, memory.
int32_t Login(const char* module_ini, LoginInfo* login, ThreadInfo* thread);
int32_t ExitBurnsuite(ExitRequest* request);
int32_t GetCurrentThreadStatus();
// Gives a progress value, or kCommandDllError when the command library has to be asked and cannot
// be.
int32_t GetProgress();
int32_t StopCurrentThread();
int32_t FreeMemory(void* block);
// The outcome is remembered in the State, and a refused password cancels an earlier accepted one.
int32_t SendPassword(PasswordRecord* password);
int32_t EnableProtectedAreas(uint32_t value);
int32_t AddOwnPages(uint32_t value);
int32_t CheckOldBurnsuite();

// Geometry.
int32_t FindFlashLib(FlashLibRequest* request, FlashLibInfo* info);
int32_t SelectFlashLib(FlashLibSelection* selection);
int32_t GetSectorInfos(const FlashLibInfo* library, SectorInfos* infos);
int32_t GetGeneralInfos(GeneralInfos* infos);
int32_t GetProtectedAreas(ProtectedAreas* areas);
int32_t SetFlashBaseAddress(BaseAddressRecord* record);

// Image files.
int32_t LoadFile(const char* path, int32_t mode, ThreadInfo* thread);
int32_t SaveFile(const char* path, int32_t mode, ThreadInfo* thread);
int32_t GetHexFileInfo(uint32_t offset, HexFileInfo* info);

// Flash operations.
int32_t EraseChip(EraseResult* result);
int32_t EraseSectors(EraseRange* range, EraseResult* result, ThreadInfo* thread);
int32_t GetSectorStatus(StatusRequest* request, StatusResult* result, ThreadInfo* thread);
int32_t ProgFlash(uint32_t offset, ThreadInfo* thread);
int32_t ReadFlash(ReadRequest* request, ThreadInfo* thread);

}  // namespace dm
