#pragma once
// Firmware images for the flash chain's tests and benchmark, and what the
// board's flash must hold after an image was erased in and programmed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/model/board_config.h"
#include "sim/model/firmware_record.h"
#include "sim/model/object_records.h"

namespace chain {

// A firmware image: address ranges, written as an Intel-HEX file.
struct Image {
  std::vector<ksim::DataSegment> segments;
};

// Bytes that mix every value, DLE (0x10) included, so stuffing is exercised.
std::vector<uint8_t> PatternBytes(size_t n, uint32_t seed);
// A small image: a few chunks in the byte-wise bank, three pages in the paged one.
Image SmallImage();
void WriteHex(const Image& image, const std::filesystem::path& path);
// SmallImage as Intel-HEX text, and with its first record's checksum wrong.
std::string SmallImageHex();
std::string BadChecksumHex();
// SmallImage carrying a version record, as the unit's firmware.
Image VersionedImage(const ksim::FirmwareVersion& version);

// What a bank must hold after erase and programming of `image`: erased 0xFF,
// the image's bytes, and in a paged bank every touched page filled with 0x00
// where the image has no byte.
std::vector<uint8_t> ExpectedBank(const ksim::BankConfig& bank, const Image& image);
// The first differing offset as text, or empty when equal.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want);

}  // namespace chain
