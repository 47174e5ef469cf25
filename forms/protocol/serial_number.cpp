/*
 * Packs the nine-character text into a u32 with one nibble for each character except the slash,
 * and unpacks it again; a text whose first two characters are hex digits comes back as it was,
 * with those two in upper case.
 */
#include "forms/protocol/serial_number.h"

#include <cstdio>

namespace forms {

namespace {
uint32_t HexNibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  return 0;  // any other character counts as 0
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// The length test comes first because the later tests and the packing index fixed positions up to
// 8. "123456/D7" gives b3 = 0x12, b2 = 0x34, b1 = 0x56 and b0 = 0x17, together 0x12345617.
SerialParse ParseSerialNumber(const std::string& text, uint32_t& value) {
  if (text.size() != 9) return SerialParse::WrongLength;
  if (text[6] != '/') return SerialParse::WrongSlash;
  if (text[7] != 'D' && text[7] != 'F') return SerialParse::WrongMaker;
  for (int i : {2, 3, 4, 5, 8})
    if (!IsDigit(text[static_cast<size_t>(i)])) return SerialParse::NotADigit;
  auto dec = [&](size_t i) { return static_cast<uint32_t>(text[i] - '0'); };
  uint32_t b3 = HexNibble(text[0]) << 4 | HexNibble(text[1]);
  uint32_t b2 = dec(2) << 4 | dec(3);
  uint32_t b1 = dec(4) << 4 | dec(5);
  uint32_t b0 = (text[7] == 'D' ? 1u : 0u) << 4 | dec(8);
  value = b3 << 24 | b2 << 16 | b1 << 8 | b0;
  return SerialParse::Ok;
}

std::string SerialParseMessage(SerialParse result) {
  switch (result) {
    case SerialParse::Ok: return "";
    case SerialParse::WrongLength: return "L\xE4nge stimmt nicht!";
    case SerialParse::WrongSlash: return "Position von / stimmt nicht!";
    case SerialParse::WrongMaker: return "Hersteller [D|F] stimmt nicht!";
    case SerialParse::NotADigit: return "Seriennummer: keine g\xFCltige Ziffer";
  }
  return "";
}

std::string FormatSerialNumber(uint32_t value) {
  auto nib = [value](int n) { return static_cast<unsigned>((value >> (4 * n)) & 0xF); };
  char buf[64];
  std::snprintf(buf, sizeof buf, "%X%X%u%u%u%u/Z%u", nib(7), nib(6), nib(5), nib(4), nib(3), nib(2), nib(0));
  std::string s = buf;
  // Neither %X nor %u can produce a Z, so the search hits the placeholder even when a decimal
  // nibble above 9 has moved it to the right.
  s[s.find('Z')] = nib(1) == 1 ? 'D' : 'F';
  return s;
}

}  // namespace forms
