#pragma once
// The simulated firmware's version record: how the simulated Kervo knows which
// firmware its flash holds, and whether that firmware is whole.
//
// The record lies at kVersionRecordAddress (0x000040) in the image, 64 bytes,
// numbers least significant byte first:
//   0  "KVER"
//   4  version: major, minor, patch (as the system-information block reports them)
//   7  number of ranges n (1..kMaxRanges)
//   8  n ranges of 8 bytes: u32 start address, u32 length (the image's own data)
//  56  u32 CRC-32 (IEEE 802.3) over the ranges' bytes, in order, leaving out the
//      record's own 64 bytes
//  60  zero
// The device boots its firmware only when the magic, the ranges and the CRC
// hold: a blank flash, or one whose programming was cut short, has no normal
// mode.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/model/object_records.h"

namespace ksim {

constexpr uint32_t kVersionRecordAddress = 0x000040;
constexpr uint32_t kVersionRecordSize = 64;
constexpr size_t kMaxRanges = 6;

struct FirmwareVersion {
  uint8_t major = 0, minor = 0, patch = 0;
  bool operator==(const FirmwareVersion&) const = default;
};

// "1.2.3"
std::string VersionText(const FirmwareVersion& v);
// Parses "1.2.3" (each part 0..255).
std::optional<FirmwareVersion> ParseVersion(const std::string& text);

// The image with its version record written into it. The first segment must
// start at 0 and hold the record's place; at most kMaxRanges segments.
std::optional<std::vector<DataSegment>> WithVersionRecord(std::vector<DataSegment> segments,
                                                          const FirmwareVersion& version, std::string* error);

// Reads one byte of the flash; false outside it.
using ReadByte = std::function<bool(uint32_t address, uint8_t* value)>;

// The version of the whole firmware in the flash, or nothing.
std::optional<FirmwareVersion> ReadFirmwareVersion(const ReadByte& read);

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace ksim
