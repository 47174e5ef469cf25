/*
 * Finds the version record in a firmware image, checks it and puts the result into words.
 * ReadImageVersion loads the HEX file's segments and gives ReadVersionRecord a byte lookup over
 * them. ReadVersionRecord copies the record out, then checks the magic, the range table and the
 * CRC in that order, so that later steps work on values already bounded. The resulting
 * ImageVersion goes to ManifestVersionMismatch and ImageVersionText, which word it for the user.
 */
#include "updater/package/image_version.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "updater/flash/hex_image.h"

namespace package {
namespace {

constexpr uint32_t kRecordAddress = 0x000040;
constexpr uint32_t kRecordSize = 64;
constexpr uint32_t kRangesOffset = 8;
constexpr uint32_t kCrcOffset = 56;
constexpr size_t kMaxRanges = 6;
constexpr uint32_t kMaxRangeLength = 0x01000000;
constexpr uint8_t kMagic[4] = {'K', 'V', 'E', 'R'};

// The lower bound is tested first, so the subtraction cannot wrap. Addresses 0x40 to 0x7F are
// inside, 0x80 is not.
bool InRecord(uint32_t address) { return address >= kRecordAddress && address - kRecordAddress < kRecordSize; }

// Adds one byte to a finished CRC. The complement on entry undoes the one on the previous exit, so
// calls chain from a start value of 0 and the result needs no closing step.
uint32_t Crc32(uint32_t crc, uint8_t byte) {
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
  crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

ImageVersion Damaged(std::string detail) { return {RecordState::kDamaged, {}, std::move(detail)}; }

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%06X", v);
  return b;
}

}  // namespace

std::string FirmwareVersion::Text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<FirmwareVersion> ParseFirmwareVersion(const std::string& text) {
  unsigned part[3] = {0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const size_t begin = at;
    // Stops after three digits, so a part stays at or below 999 and cannot overflow before the
    // range test. In "1234.0.0" the 4 is left over and fails the test for a dot.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 3)
      part[i] = part[i] * 10 + static_cast<unsigned>(text[at++] - '0');
    if (at == begin || part[i] > 255) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  return FirmwareVersion{static_cast<uint8_t>(part[0]), static_cast<uint8_t>(part[1]), static_cast<uint8_t>(part[2])};
}

ImageVersion ReadVersionRecord(const ImageByte& read) {
  uint8_t record[kRecordSize];
  for (uint32_t i = 0; i < kRecordSize; ++i)
    if (!read(kRecordAddress + i, &record[i]))
      return {RecordState::kMissing, {}, "the image holds no version record at " + Hex(kRecordAddress)};
  if (!std::equal(std::begin(kMagic), std::end(kMagic), record))
    return {RecordState::kMissing, {}, "the image holds no version record at " + Hex(kRecordAddress)};
  const size_t n = record[7];
  // The limit of 6 also keeps the table inside the record: 8 + 6 * 8 = 56, just where the CRC
  // begins.
  if (n == 0 || n > kMaxRanges) return Damaged("its version record lists " + std::to_string(n) + " ranges");
  auto u32 = [&](size_t at) {
    // Each byte is widened before the shift, since a promoted int could not hold 0x80 << 24.
    return uint32_t{record[at]} | uint32_t{record[at + 1]} << 8 | uint32_t{record[at + 2]} << 16 |
           uint32_t{record[at + 3]} << 24;
  };
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t start = u32(kRangesOffset + 8 * i), length = u32(kRangesOffset + 8 * i + 4);
    // The length cap bounds the loop below, and the second test keeps start + k from wrapping. A
    // start of 0xFFFFFF00 passes with length 0xFF but not with 0x100.
    if (length > kMaxRangeLength || start > 0xFFFFFFFFu - length)
      return Damaged("its version record names a range the image cannot hold");
    for (uint32_t k = 0; k < length; ++k) {
      // The CRC is stored inside the record, so a range that spans the record must skip it.
      if (InRecord(start + k)) continue;
      uint8_t b = 0;
      if (!read(start + k, &b)) return Damaged("its version record covers " + Hex(start + k) + ", where the image holds no data");
      crc = Crc32(crc, b);
    }
  }
  if (crc != u32(kCrcOffset)) return Damaged("the CRC in its version record does not match the image");
  return {RecordState::kValid, {record[4], record[5], record[6]}, {}};
}

std::optional<ImageVersion> ReadImageVersion(const std::string& hex_path, std::string* error) {
  // The image as the download manager reads it: segments in address order.
  const auto segments = flashseq::ReadHexSegments(hex_path, error);
  if (!segments) return std::nullopt;
  return ReadVersionRecord([&](uint32_t address, uint8_t* value) {
    // Finds the first segment that starts beyond the address; the one before it is the sole
    // candidate. With segments at 0x0 and 0x1000, address 0x800 steps back to the first and hits
    // if that holds more than 0x800 bytes.
    auto it = std::upper_bound(segments->begin(), segments->end(), address,
                               [](uint32_t a, const flashseq::Segment& s) { return a < s.address; });
    if (it == segments->begin()) return false;
    --it;
    if (address - it->address >= it->bytes.size()) return false;
    *value = it->bytes[address - it->address];
    return true;
  });
}

std::string ManifestVersionMismatch(const std::string& manifest_version, const ImageVersion& image) {
  if (!image.valid())
    return "its manifest names version " + manifest_version + ", but its image carries " + ImageVersionText(image) + ".";
  // Compares text, not numbers: a manifest version "1.02.3" does not match an image that carries
  // 1.2.3.
  if (image.version.Text() != manifest_version)
    return "its manifest names version " + manifest_version + ", but its image carries version " +
           image.version.Text() + ".";
  return "";
}

std::string ImageVersionText(const ImageVersion& v) {
  return v.valid() ? "version " + v.version.Text() : "no valid version record (" + v.detail + ")";
}

}  // namespace package
