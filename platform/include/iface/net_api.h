#pragma once
// A network library's exports, as HLVCmd binds them by name. Results are one
// byte wide unless noted, returned in a 32-bit value.
#include <cstdint>

extern "C" {
using NetSelectParamsFn = int32_t (*)(const char* module_ini, const char* section);
using NetSelectPropertyFn = int32_t (*)(const char* module_ini, const char* section);
using NetSelectNodeFn = int32_t (*)(const char* module_ini, const char* unused);
// mode: bit 7 raw mode, bits 0-5 kind 0, 1 or 2; info receives the driver record's address.
using NetInitializeFn = int32_t (*)(int32_t mode, void** info);
using NetShutDownFn = int32_t (*)(int32_t mode);
using NetSendDataFn = int32_t (*)(const uint8_t* message, int32_t length, int32_t type, int32_t unused);
using NetRecDataFn = int32_t (*)(uint8_t* buffer, int32_t size, int32_t type, int32_t limit_ms);
using NetGetRxStatusFn = int32_t (*)();
using NetRestartRxTimeOutFn = int32_t (*)(int32_t limit_ms);  // 32-bit result
// Beyond the interface every network library has: the number of bytes the
// message that the last status 0 reported brought, -1 while none arrived
// since the buffer was registered. A raw-mode message carries no length of
// its own, and a reply that lost a character the block check cannot see
// (a 0x00) arrives short; without this count the caller cannot tell.
using NetGetRxCountFn = int32_t (*)();
}
