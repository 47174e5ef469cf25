#pragma once
// The scripting hook of the fake command library, reached by the tests
// through plat::GetExport.
#include <cstdint>

extern "C" {
struct FakeCmdHook {
  void (*reset)();
  // Result of an export from now on (default 0; CmmFreeMemory 1).
  void (*set_result)(const char* name, int32_t code);
  // Identifiers CmmFindFlashLib writes.
  void (*set_flash_ids)(uint16_t id1, uint16_t id2, uint16_t id3, uint16_t id4);
  // Calls as text: "<export> <arguments>".
  int32_t (*call_count)();
  const char* (*call)(int32_t index);
  // Chunks given to CmmProgFlash.
  int32_t (*chunk_count)();
  uint32_t (*chunk_address)(int32_t index);
  uint32_t (*chunk_length)(int32_t index);
  const uint8_t* (*chunk_data)(int32_t index);
  // From call `first` (0-based) on CmmProgFlash waits for a permit each call.
  void (*hold_prog_flash)(int32_t first);
  void (*permit_prog_flash)(int32_t count);
  // Blocks until a held CmmProgFlash call waits.
  void (*wait_until_held)();
  void (*release_all)();
};
using FakeCmdHookFn = const FakeCmdHook* (*)();
}
