/*
 * Turns address segments into Intel-HEX text in one pass: IntelHexText cuts the segments into
 * pieces and Record formats one piece as a line with its checksum. Segments are written in the
 * order given, and an end record closes the text.
 */
#include "sim/tools/intel_hex_writer.h"

#include <cstdio>

namespace ksim {
namespace {

std::string Record(uint8_t type, uint16_t address, const uint8_t* data, size_t n) {
  char buf[16];
  std::string line = ":";
  uint8_t sum = static_cast<uint8_t>(n + (address >> 8) + (address & 0xFF) + type);
  std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(n), address, type);
  line += buf;
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", data[i]);
    line += buf;
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  // The check byte is the two's complement of the sum, so the bytes of a record add up to 0 modulo
  // 256; the end record sums to 0x01 and gets FF.
  std::snprintf(buf, sizeof buf, "%02X", static_cast<uint8_t>(-sum));
  return line + buf + "\r\n";
}

}  // namespace

std::string IntelHexText(const std::vector<DataSegment>& segments) {
  std::string out;
  // Starting at 0 means that leading data below 0x10000 gets no address record.
  uint32_t upper = 0;
  for (const DataSegment& s : segments) {
    for (size_t off = 0; off < s.bytes.size();) {
      const uint32_t a = s.address + static_cast<uint32_t>(off);
      if ((a >> 16) != upper) {
        upper = a >> 16;
        const uint8_t ela[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
        out += Record(0x04, 0, ela, 2);
      }
      // A record stops at 16 bytes and at the next 64 KiB boundary.
      size_t n = std::min<size_t>(16, s.bytes.size() - off);
      n = std::min<size_t>(n, 0x10000 - (a & 0xFFFF));
      out += Record(0x00, static_cast<uint16_t>(a), s.bytes.data() + off, n);
      off += n;
    }
  }
  out += Record(0x01, 0, nullptr, 0);
  return out;
}

}  // namespace ksim
