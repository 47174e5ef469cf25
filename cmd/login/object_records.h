#pragma once
// Walkers over the binary object records of the boot and flash files:
//   type (1), length L (2, little-endian), L content bytes.
// Data records (0xB9, 0xE9) carry a 24-bit address in content bytes 0..2
// (bits 16-23, 0-7, 8-15) and L-5 data bytes from content byte 4 on.
// Every walk stays inside the image; a file that ends early or whose lengths
// run past its end ends the walk with the caller's error code.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace hlvcmd {

struct DataRecord {
  uint32_t address;
  const uint8_t* data;
  size_t size;
};

// Visits the data records in file order and stops after the first 0x8A record.
// Returns 0, the first non-zero result of `visit`, or `bad_file` when the image
// holds no end record within its bytes or a data record is too short.
int32_t WalkModule(std::span<const uint8_t> image, int32_t bad_file,
                   const std::function<int32_t(const DataRecord&)>& visit);

// Groups the module's data bytes into load frames of up to 255 bytes for
// consecutive addresses and hands each frame to `send`. Same results as WalkModule.
int32_t WalkLoadFrames(std::span<const uint8_t> image, int32_t bad_file,
                       const std::function<int32_t(uint32_t address, const uint8_t* data, size_t count)>& send);

// Lowest address and even end address of the module's data. The walk ends at
// the first 0x8A record or after a 0xFF record; 0 or `bad_file` as above.
int32_t ImageRange(std::span<const uint8_t> image, int32_t bad_file, uint32_t* lowest, uint32_t* end);

}  // namespace hlvcmd
