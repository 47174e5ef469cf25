/*
 * Builds repeatable firmware images for the chain tests, renders them as Intel HEX, and works out
 * the bytes a flash bank should hold afterwards. Images come from seeded generators, so a test can
 * build the same image again for the comparison instead of keeping the first. ExpectedBank lays an
 * image out over one bank, and FirstDifference reports where a real bank departs from it.
 */
#include "chain_image.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "sim/tools/intel_hex_writer.h"

namespace chain {

namespace fs = std::filesystem;

// The standard fixes the mt19937 sequence, so equal n and seed give equal bytes on every run.
std::vector<uint8_t> PatternBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    // One byte in eight is DLE so the link doubles a fair share of the data.
    out[i] = (rng() % 8 == 0) ? 0x10 : static_cast<uint8_t>(rng());
  }
  return out;
}

Image SmallImage() {
  Image image;
  image.segments.push_back({0x000000, PatternBytes(1000, 1)});  // five chunks
  image.segments.push_back({0x0100F0, PatternBytes(300, 2)});   // across a sector boundary
  image.segments.push_back({0xC00040, PatternBytes(150, 3)});   // two pages, both partly filled
  image.segments.push_back({0xC01000, PatternBytes(16, 4)});    // one page, mostly fill
  return image;
}

Image VersionedImage(const ksim::FirmwareVersion& version) {
  Image image = SmallImage();
  std::string error;
  image.segments = ksim::WithVersionRecord(image.segments, version, &error).value();
  return image;
}

std::string SmallImageHex() { return ksim::IntelHexText(SmallImage().segments); }

std::string BadChecksumHex() {
  std::string text = SmallImageHex();
  // The last digit of the first record's checksum.
  const size_t digit = text.find("\r\n") - 1;
  // A 0 becomes 1 and any other digit becomes 0, so the digit always changes and stays valid hex.
  text[digit] = text[digit] == '0' ? '1' : '0';
  return text;
}

void WriteHex(const Image& image, const fs::path& path) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << ksim::IntelHexText(image.segments);
}

std::vector<uint8_t> ExpectedBank(const ksim::BankConfig& bank, const Image& image) {
  // The end address is inclusive; the 64-bit sum cannot wrap for a bank spanning all 32-bit
  // addresses.
  const uint64_t size = uint64_t{bank.end} - bank.start + 1;
  std::vector<uint8_t> out(size, 0xFF);
  auto in_bank = [&](uint32_t a) { return a >= bank.start && a <= bank.end; };
  // In a paged bank, a touched page reads 0x00 where the image has no data, an untouched one 0xFF.
  // With start 0xC00000 and 128-byte pages, 150 bytes at 0xC00040 zero offsets 0x00 to 0xFF.
  if (bank.page_size != 0) {
    for (const ksim::DataSegment& s : image.segments)
      for (size_t i = 0; i < s.bytes.size(); ++i) {
        const uint32_t a = s.address + static_cast<uint32_t>(i);
        if (!in_bank(a)) continue;
        const uint32_t page = (a - bank.start) / bank.page_size * bank.page_size;
        if (out[page] == 0xFF && std::all_of(out.begin() + page, out.begin() + page + bank.page_size,
                                             [](uint8_t b) { return b == 0xFF; }))
          std::fill(out.begin() + page, out.begin() + page + bank.page_size, 0x00);
      }
  }
  // Data goes in only after all page fills, so no fill can wipe a neighbouring segment's bytes.
  for (const ksim::DataSegment& s : image.segments)
    for (size_t i = 0; i < s.bytes.size(); ++i) {
      const uint32_t a = s.address + static_cast<uint32_t>(i);
      if (in_bank(a)) out[a - bank.start] = s.bytes[i];
    }
  return out;
}

// An empty result means equal.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  if (got.size() != want.size())
    return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "offset 0x%zX holds 0x%02X, expected 0x%02X", i, got[i], want[i]);
      return buf;
    }
  return {};
}

}  // namespace chain
