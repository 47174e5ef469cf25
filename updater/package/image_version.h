#pragma once
// The firmware's own version record inside an image: how the Kervo knows
// which firmware its flash holds and whether that firmware is whole. The
// device boots only an image whose record holds, and reports the record's
// version in its system information; so the record, not a file name or a
// manifest, says what the device will run after the update.
//
// The record lies at 0x000040, 64 bytes, numbers least significant byte first:
//   0  "KVER"
//   4  version: major, minor, patch
//   7  number of ranges n (1..6)
//   8  n ranges of 8 bytes: u32 start address, u32 length
//  56  u32 CRC-32 (IEEE 802.3) over the ranges' bytes in order, leaving out
//      the record's own 64 bytes
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace package {

struct FirmwareVersion {
  uint8_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const FirmwareVersion&) const = default;
  std::string Text() const;  // "1.2.3"
};

// "1.2.3", each part 0..255 in decimal; nothing for anything else.
std::optional<FirmwareVersion> ParseFirmwareVersion(const std::string& text);

enum class RecordState {
  kValid,    // magic, ranges and CRC hold: the device boots this image
  kMissing,  // no record at its place: the device would not start
  kDamaged,  // a record whose ranges or CRC do not hold: neither
};

struct ImageVersion {
  RecordState state = RecordState::kMissing;
  FirmwareVersion version;  // only when kValid
  std::string detail;       // why not valid, for the user
  bool valid() const { return state == RecordState::kValid; }
};

// One byte of the image; false where it holds no data.
using ImageByte = std::function<bool(uint32_t address, uint8_t* value)>;

ImageVersion ReadVersionRecord(const ImageByte& read);

// Reads the HEX file and its record. Nothing, with `error`, when the file
// cannot be read as Intel-HEX.
std::optional<ImageVersion> ReadImageVersion(const std::string& hex_path, std::string* error);

// Why a manifest naming `manifest_version` does not describe this image
// (the texts name both); empty when the image's record carries exactly that
// version.
std::string ManifestVersionMismatch(const std::string& manifest_version, const ImageVersion& image);

// "version 1.2.3", or why there is none.
std::string ImageVersionText(const ImageVersion& v);

}  // namespace package
