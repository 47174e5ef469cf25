#pragma once
// The flash commands, as the exports call them. Synchronous commands return
// their code; the thread routines return the code their worker ends with.
#include <cstdint>

#include "iface/records.h"

namespace hlvcmd {

struct State;

// Code of a target command that finds no network library: nothing is sent.
constexpr int32_t kNoLink = 0xF2;  // kNetworkDllNotFound
// Code of a call whose record pointer is null.
constexpr int32_t kNoRecord = 0x03;  // kMissingInformation
// Thread message posted to the starter when some operations end.
constexpr uint32_t kOperationEndNotice = 0x22;

// Bank selection before programming, erasing and status: 0 no bank holds
// `first`, 1 `*last` was cut at the bank's end, 2 the range lies in one bank
// (whose base address has been sent).
int32_t SelectFlashRange(State& state, uint32_t first, uint32_t* last);

int32_t SetFlashBaseAddress(State& state, const BaseAddressRecord* record);
int32_t FindFlashLib(State& state, const FlashLibRequest* request, FlashLibInfo* info);
int32_t SelectFlashLib(State& state, const FlashLibSelection* selection);
int32_t EraseChip(State& state, EraseResult* result);
int32_t ProgFlash(State& state, ProgChunk* chunk);
int32_t SendPassword(State& state, const PasswordRecord* password);
int32_t CheckOldBurnsuite(State& state);

int32_t EraseSectorsThread(State& state, EraseRange* range, EraseResult* result);
int32_t EraseBlocksThread(State& state, EraseRange* range, EraseResult* result);
int32_t SectorStatusThread(State& state, StatusRequest* request, StatusResult* result);
int32_t ReadFlashThread(State& state, const ReadRequest* request, ReadBuffer* buffer);

// Ends the connection (login command's counterpart); see the exit modes.
int32_t ExitBurnsuite(State& state, const ExitRequest* request);

}  // namespace hlvcmd
