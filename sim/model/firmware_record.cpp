/*
 * Writes a version record into a firmware image and later decides from flash bytes alone whether
 * that firmware is whole. WithVersionRecord lists the segments as ranges and stores a CRC over
 * their bytes; ReadFirmwareVersion reads the ranges back through a callback and repeats the CRC.
 * The two must visit the same bytes in the same order, and both use InRecord to leave out the
 * record itself.
 */
#include "sim/model/firmware_record.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace ksim {

namespace {

constexpr uint8_t kMagic[4] = {'K', 'V', 'E', 'R'};
constexpr uint32_t kRangesOffset = 8;
// Six ranges of 8 bytes from offset 8 end exactly here, so a larger kMaxRanges would run into the
// CRC.
constexpr uint32_t kCrcOffset = 56;

bool InRecord(uint32_t address) {
  // The first test keeps the subtraction from wrapping for addresses below the record; 0x40 to
  // 0x7F count as inside.
  return address >= kVersionRecordAddress && address - kVersionRecordAddress < kVersionRecordSize;
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Start with 0 and pass the last result back in to continue: the inversions on entry and exit
// cancel between calls, so feeding single bytes gives the same value as one call over the whole
// run.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string VersionText(const FirmwareVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

std::optional<FirmwareVersion> ParseVersion(const std::string& text) {
  unsigned a = 0, b = 0, c = 0;
  char tail = 0;
  // The %c catches trailing text: "1.2.3x" converts four items and is refused, as is "1.2" with
  // two. The width of 3 stops "1.2.1000" after 100, and the left-over 0 again makes four.
  if (std::sscanf(text.c_str(), "%3u.%3u.%3u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 255 || c > 255)
    return std::nullopt;
  return FirmwareVersion{static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)};
}

std::optional<std::vector<DataSegment>> WithVersionRecord(std::vector<DataSegment> segments,
                                                          const FirmwareVersion& version, std::string* error) {
  if (segments.empty() || segments.size() > kMaxRanges || segments[0].address != 0 ||
      segments[0].bytes.size() < kVersionRecordAddress + kVersionRecordSize) {
    *error = "the image must start at 0 with the record's place and have at most " + std::to_string(kMaxRanges) +
             " segments";
    return std::nullopt;
  }
  std::vector<uint8_t> record(kVersionRecordSize, 0);
  std::copy(std::begin(kMagic), std::end(kMagic), record.begin());
  record[4] = version.major;
  record[5] = version.minor;
  record[6] = version.patch;
  record[7] = static_cast<uint8_t>(segments.size());
  uint32_t crc = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const DataSegment& s = segments[i];
    Put32(record, kRangesOffset + 8 * i, s.address);
    Put32(record, kRangesOffset + 8 * i + 4, static_cast<uint32_t>(s.bytes.size()));
    // The CRC cannot cover itself, so the record's place is skipped; a 256-byte segment at 0 feeds
    // 192 bytes.
    for (size_t k = 0; k < s.bytes.size(); ++k)
      if (!InRecord(s.address + static_cast<uint32_t>(k))) crc = Crc32(crc, &s.bytes[k], 1);
  }
  Put32(record, kCrcOffset, crc);
  std::copy(record.begin(), record.end(), segments[0].bytes.begin() + kVersionRecordAddress);
  return segments;
}

std::optional<FirmwareVersion> ReadFirmwareVersion(const ReadByte& read) {
  uint8_t record[kVersionRecordSize];
  for (uint32_t i = 0; i < kVersionRecordSize; ++i)
    if (!read(kVersionRecordAddress + i, &record[i])) return std::nullopt;
  // Erased flash reads 0xFF and fails here, before its range fields are used.
  if (!std::equal(std::begin(kMagic), std::end(kMagic), record)) return std::nullopt;
  const size_t n = record[7];
  if (n == 0 || n > kMaxRanges) return std::nullopt;
  auto u32 = [&](size_t at) {
    return uint32_t{record[at]} | uint32_t{record[at + 1]} << 8 | uint32_t{record[at + 2]} << 16 |
           uint32_t{record[at + 3]} << 24;
  };
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t start = u32(kRangesOffset + 8 * i), length = u32(kRangesOffset + 8 * i + 4);
    // Range fields come from flash and may be garbage: the length cap of 16 MiB bounds the loop,
    // and the second test keeps start + k from wrapping.
    if (length > 0x01000000 || start > 0xFFFFFFFFu - length) return std::nullopt;
    for (uint32_t k = 0; k < length; ++k) {
      uint8_t b = 0;
      if (InRecord(start + k)) continue;
      if (!read(start + k, &b)) return std::nullopt;
      crc = Crc32(crc, &b, 1);
    }
  }
  if (crc != u32(kCrcOffset)) return std::nullopt;
  return FirmwareVersion{record[4], record[5], record[6]};
}

}  // namespace ksim
