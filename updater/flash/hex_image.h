#pragma once
// A firmware image as the device must hold it afterwards: the HEX file's
// data records joined into contiguous segments, read with the download
// manager's own reader so both agree on every record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flashseq {

struct Segment {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
  uint32_t last() const { return address + static_cast<uint32_t>(bytes.size()) - 1; }
};

// Segments in address order; a later record over an earlier one's bytes
// wins. Nothing, with `error` set, when the file cannot be read as Intel-HEX.
std::optional<std::vector<Segment>> ReadHexSegments(const std::string& path, std::string* error);

struct Mismatch {
  uint32_t first_address = 0;
  uint64_t count = 0;  // differing bytes
};

// Compares what was read at `segment.address` with the segment; adds to
// `m` (first_address is kept from the first difference found).
void CountDifferences(const Segment& segment, const std::vector<uint8_t>& read, Mismatch* m);

}  // namespace flashseq
