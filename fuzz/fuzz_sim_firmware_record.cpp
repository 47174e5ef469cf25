// A flash whose first bytes are the input (the rest erased, up to 16 MiB):
// the version record's ranges may point anywhere and claim any length; the
// reader must answer without reading outside the flash or running on for long.
#include <cstddef>
#include <cstdint>

#include "sim/model/firmware_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t reads = 0;
  ksim::ReadFirmwareVersion([&](uint32_t address, uint8_t* value) {
    ++reads;
    if (address >= 0x01000000) return false;
    *value = address < size ? data[address] : 0xFF;
    return true;
  });
  // Bounded: at most the ranges' worth of bytes, each below 16 MiB.
  if (reads > 6ull * 0x01000000 + 64) __builtin_trap();
  return 0;
}
