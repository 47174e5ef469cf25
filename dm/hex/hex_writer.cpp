/*
 * Turns a flat byte image into Intel-HEX text. WriteHex handles 128 bytes at a time, asking the
 * output before each group whether to stop and passing the group's lines on in one call. The end
 * line follows only when all groups went through, so a stopped output lacks it; an empty image
 * consists of that line alone.
 */
#include "dm/hex/hex_writer.h"

#include <algorithm>

namespace dm {

const char kHexEndLine[] = ":00000001FF\n";

namespace {

constexpr uint32_t kGroup = 128;
constexpr uint32_t kLine = 16;

void AppendHex(std::string& s, uint32_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) s.push_back(kDigits[(value >> (4 * i)) & 0xF]);
}

// One record line: count, 16-bit address, type, data, checksum, CR LF.
void AppendRecord(std::string& s, uint8_t type, uint16_t address, const uint8_t* data, uint32_t count) {
  uint32_t sum = count + (address >> 8) + (address & 0xFF) + type;
  s.push_back(':');
  AppendHex(s, count, 2);
  AppendHex(s, address, 4);
  AppendHex(s, type, 2);
  for (uint32_t i = 0; i < count; ++i) {
    AppendHex(s, data[i], 2);
    sum += data[i];
  }
  // The outer mask turns 0x100 into 00 when the sum's low byte is zero.
  AppendHex(s, (0x100 - (sum & 0xFF)) & 0xFF, 2);
  s += "\r\n";
}

}  // namespace

HexWriteResult WriteHex(const uint8_t* data, uint32_t length, uint32_t start, HexOutput& out) {
  std::string text;
  uint32_t upper = 0;
  for (uint32_t group = 0; group < length; group += kGroup) {
    if (out.StopRequested()) return HexWriteResult::kStopped;
    text.clear();
    const uint32_t group_end = std::min(length - group, kGroup) + group;
    for (uint32_t p = group; p < group_end;) {
      const uint32_t address = start + p;
      // A start of 0xFFF8 gives a first line of 8 bytes; the next begins at 0x10000, where `upper`
      // becomes 1 and an address record goes out first.
      const uint32_t to_boundary = 0x10000 - (address & 0xFFFF);
      const uint32_t count = std::min({kLine, group_end - p, to_boundary});
      if (address >> 16 != upper) {
        upper = address >> 16;
        const uint8_t value[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
        AppendRecord(text, 0x04, 0, value, 2);
      }
      AppendRecord(text, 0x00, static_cast<uint16_t>(address), data + p, count);
      p += count;
    }
    if (!out.Write(text)) return HexWriteResult::kWriteError;
  }
  return out.Write(kHexEndLine) ? HexWriteResult::kOk : HexWriteResult::kWriteError;
}

}  // namespace dm
