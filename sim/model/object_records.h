#pragma once
// Object-record files (boot file, flash file): a record is a type byte, a
// 16-bit little-endian length and that many content bytes. Data records
// (0xB9, 0xE9) carry a 24-bit address (bits 16-23, 0-7, 8-15), a spare byte,
// the data and a trailing spare byte. 0x8A ends a module, 0xFF ends the file.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ksim {

constexpr uint8_t kRecModuleHeader = 0x80;
constexpr uint8_t kRecData = 0xB9;
constexpr uint8_t kRecDataAlt = 0xE9;
constexpr uint8_t kRecModuleEnd = 0x8A;
constexpr uint8_t kRecEndMarker = 0xFF;

struct ObjectRecord {
  uint8_t type = 0;
  std::span<const uint8_t> content;
};

struct DataSegment {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
};

// What the target's loaders see of a file: the data records up to the first
// end-of-module record, as a byte stream (boot file) and by address (flash file),
// and the load range the host derives from the whole file.
struct LoadableImage {
  std::vector<uint8_t> stream;        // data bytes in file order
  std::vector<DataSegment> segments;  // the same bytes with their addresses
  uint32_t range_start = 0;           // lowest data address
  uint32_t range_end = 0;             // end address, rounded up to even
};

// Splits a file into records; nullopt (with `error`) when a length runs past the end.
std::optional<std::vector<ObjectRecord>> ParseRecords(std::span<const uint8_t> file, std::string* error);

// Data bytes and load range of a boot or flash file. Fails on a truncated
// record, a data record shorter than its header, or a missing end-of-module record.
std::optional<LoadableImage> LoadImage(std::span<const uint8_t> file, std::string* error);

// Address -> byte of every data byte of the image (later bytes win).
std::map<uint32_t, uint8_t> ByteMap(const LoadableImage& image);

// Builds a file: optional module header, one data record per segment, the
// end-of-module record (content 0x00 0x74 ...) and the end marker.
std::vector<uint8_t> BuildObjectFile(const std::string& module_name, const std::vector<DataSegment>& segments);

}  // namespace ksim
