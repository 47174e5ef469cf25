#pragma once
// Cutting the image into program calls: chunks of at most 248 bytes for a
// flat image and for joined contiguous records; 128-byte pages, filled with
// 0x00, for records from 0xC00000 (address plus offset) on.
#include <cstdint>

#include "dm/hex/image.h"
#include "dm/ops/protection.h"

namespace dm {

constexpr uint32_t kChunkLimit = 248;
constexpr uint32_t kPageSize = 128;
constexpr uint32_t kPageBoundary = 0xC00000;

class ProgramTarget {
 public:
  virtual ~ProgramTarget() = default;
  // Programs `length` bytes at `address`; 0 or the code that ends the run.
  virtual int32_t Send(uint32_t address, const uint8_t* data, uint32_t length) = 0;
  // Takes one message; true once the quit message was taken.
  virtual bool TakeMessage() = 0;
  virtual void Progress(int32_t percent) = 0;
};

// A flat image from `offset` on. 0 (also when stopped), 66 when a chunk is
// refused by `check`, or the first non-zero Send result.
int32_t ProgramFlat(const Image& image, uint32_t offset, const ProtectionCheck& check, ProgramTarget& target);

// The record list. 0 when the list was walked (to its end or to a stop), else
// the first non-zero Send result.
int32_t ProgramRecords(const Image& image, uint32_t offset, ProgramTarget& target);

}  // namespace dm
