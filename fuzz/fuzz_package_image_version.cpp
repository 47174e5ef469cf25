// An image whose data are the input, from address 0; nothing elsewhere. The
// version record's ranges may point anywhere and claim any length: the reader
// must answer without reading past the image or running on for long.
#include <cstddef>
#include <cstdint>

#include "updater/package/image_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t reads = 0;
  const package::ImageVersion v = package::ReadVersionRecord([&](uint32_t address, uint8_t* value) {
    ++reads;
    if (address >= size) return false;
    *value = data[address];
    return true;
  });
  // Bounded: the record, then each of at most six ranges up to its first missing byte.
  if (reads > 64 + 6 * (static_cast<uint64_t>(size) + 1)) __builtin_trap();
  if (v.valid() != v.detail.empty()) __builtin_trap();
  return 0;
}
