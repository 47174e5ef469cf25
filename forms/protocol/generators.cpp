/*
 * Builds the test records by writing values at fixed byte offsets. The Fill functions write into a
 * record the caller supplies and leave unlisted bytes as they were, while the Build functions
 * start from a zeroed record of full size. Small helpers keep text fields at fixed width, so a
 * long name cannot run into the next field.
 */
#include "forms/protocol/generators.h"

#include <algorithm>
#include <random>

#include "forms/protocol/records.h"

namespace forms {

namespace {
// Cuts first, then pads, so exactly `width` bytes are written and remains of an older, longer text
// disappear.
void PutPadded(t_bytes& b, size_t at, const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  PutBytes(b, at, s.data(), width);
}

// Template names: byte 0 holds 20, the text (with its own zero character)
// from byte 1, blanks up to byte 18, byte 19 zero. A longer text is cut so
// that it stays inside its 20 bytes.
void PutTemplateName(t_bytes& b, size_t at, const std::string& text) {
  PutU8(b, at, 20);
  PutPadded(b, at + 1, text, 18);
  PutU8(b, at + 19, 0);
}

void PutGuid(t_bytes& b, size_t at, const t_guid& g) { PutBytes(b, at, g.data(), g.size()); }
}  // namespace

// With the two zeros the field fills 20 bytes; the number that belongs to it follows at offset 20
// in the records here.
void PutName20(t_bytes& b, size_t at, const std::string& text) {
  PutPadded(b, at, text, 18);
  PutU8(b, at + 18, 0);
  PutU8(b, at + 19, 0);
}

void PutName6(t_bytes& b, size_t at, const std::string& text) {
  PutPadded(b, at, text, 5);
  PutU8(b, at + 5, 0);
}

// Names count from 1, stored numbers from 0. Example for i = 300: "Halle 0" with 0, "Maschine 1"
// with 299 / 256 = 1, and "Messpunkt 300" with 299.
void FillTestConfiguration(t_bytes& r, int i) {
  PutName20(r, 0, "Halle " + std::to_string(i / 1000));
  PutU16(r, 20, static_cast<uint16_t>((i - 1) / 1000));
  PutName20(r, 22, "Maschine " + std::to_string(i / 256));
  PutU16(r, 42, static_cast<uint16_t>((i - 1) / 256));
  PutName20(r, 44, "Messpunkt " + std::to_string(i));
  PutU16(r, 64, static_cast<uint16_t>(i - 1));
  PutI32(r, 66, i - 1);
  struct Value {
    uint8_t channel, type, peak;
    float low, high;
  };
  const Value values[4] = {{0, 0, 0, 10.0f, 1000.0f}, {1, 1, 1, 2.0f, 500.0f}, {0, 5, 0, 2.0f, 20000.0f},
                           {1, 6, 2, 2.0f, 1000.0f}};
  for (size_t k = 0; k < 4; ++k) {
    // Four blocks of 26 bytes start at 70, 96, 122 and 148 and end at 174, where the settings
    // begin. Byte 5 of each block is not written.
    size_t c = 70 + 26 * k;
    PutF32(r, c, 0.0f);
    PutU8(r, c + 4, values[k].channel);
    PutU16(r, c + 6, 65535);
    PutU8(r, c + 8, values[k].type);
    PutU8(r, c + 9, values[k].peak);
    PutF32(r, c + 10, values[k].low);
    PutF32(r, c + 14, values[k].high);
    PutF32(r, c + 18, 2.0f);
    PutU8(r, c + 22, 1);
    PutU8(r, c + 23, 0);
  }
  struct Setting {
    float rate;
    uint8_t must, trigger, length, method, count;
  };
  const Setting settings[3] = {{2560.0f, 1, 0, 0, 2, 5}, {51200.0f, 1, 0, 1, 2, 5}, {2560.0f, 2, 0, 1, 2, 10}};
  for (size_t k = 0; k < 3; ++k) {
    // Three blocks of 12 bytes at 174, 186 and 198. Bytes 5, 10 and 11 of each keep their old
    // content.
    size_t s = 174 + 12 * k;
    PutF32(r, s, settings[k].rate);
    PutU8(r, s + 4, settings[k].must);
    PutU8(r, s + 6, settings[k].trigger);
    PutU8(r, s + 7, settings[k].length);
    PutU8(r, s + 8, settings[k].method);
    PutU8(r, s + 9, settings[k].count);
  }
  PutF32(r, 222, 0.1f);
  PutF32(r, 226, 5.0f);
  PutF32(r, 230, 17.0f);
  PutU8(r, 234, 0);
  PutU8(r, 235, 0);
  PutF32(r, 236, 5.0f / 9.0f);
  PutF32(r, 240, 32.0f);
  PutU32(r, 246, 0);
  // The id takes bytes 250 to 265; byte 266 is left as it was.
  PutGuid(r, 250, TestDatabaseId());
  for (size_t at = 267; at <= 271; ++at) PutU8(r, at, 0);
  PutF32(r, 272, 500.0f);
  PutF32(r, 276, 2.0f);
  PutU8(r, 280, 5);
  PutName20(r, 286, "Eine Testkonfiguration");
  for (size_t at = 306; at < 312; ++at) PutU8(r, at, 0);
}

// Writes fewer fields than the test configuration does: of the value blocks only the floats at 10
// and 14 in the first three. The rest of the record stays as the caller prepared it.
void FillTestTemplate(t_bytes& r, int i, int n, const t_date_time& now) {
  using std::to_string;
  PutTemplateName(r, 0, "Halle " + to_string(i));
  // The zero is appended as a one-character string because a "\0" literal would append nothing.
  // "Maschine 1 von 10" plus its zero is exactly 18 characters; with n = 100 the zero is cut off.
  PutTemplateName(r, 22, "Maschine " + to_string(i) + " von " + to_string(n) + std::string(1, '\0'));
  PutTemplateName(r, 44, "Template " + to_string(i) + " von " + to_string(n) + std::string(1, '\0'));
  PutU16(r, 20, static_cast<uint16_t>(i - 1));
  PutU16(r, 42, static_cast<uint16_t>(i - 1));
  PutU16(r, 64, static_cast<uint16_t>(i - 1));
  PutI32(r, 66, i - 1);
  const float high[3] = {1000.0f, 1000.0f, 20000.0f};
  for (size_t k = 0; k < 3; ++k) {
    PutF32(r, 70 + 26 * k + 10, 2.0f);
    PutF32(r, 70 + 26 * k + 14, high[k]);
  }
  PutF32(r, 222, 0.1f);
  PutF32(r, 236, 0.5555556f);
  PutF32(r, 240, 32.0f);
  // An empty time stores 0, and an invalid one throws std::range_error after the other fields have
  // been written.
  PutU32(r, 246, DeviceTimeFromDateTime(now));
}

t_bytes BuildBalancingPoint(int i, uint16_t frequency_unit, const t_guid& id) {
  t_bytes r(kBalancingPointSize, 0);
  PutName20(r, 0, std::to_string(i));
  // Each further name extends the one before it, cut to the same 18 characters.
  PutName20(r, 22, GetText(r, 0, 20) + "_" + std::to_string(i));
  // Reads back the name just stored at 22, so the three names must be written in this order.
  PutName20(r, 44, GetText(r, 22, 20) + "_" + std::to_string(i));
  PutU16(r, 64, static_cast<uint16_t>(i));
  PutI32(r, 66, i);
  PutU8(r, 70, 4);
  PutU8(r, 71, 2);
  PutF32(r, 74, 1500.0f);
  PutF32(r, 78, 50.0f);
  PutU8(r, 82, 4);
  PutU8(r, 83, 2);
  PutU16(r, 84, frequency_unit);
  PutU16(r, 86, 35);
  // Six bytes: the five letters and the literal's terminating zero.
  PutBytes(r, 88, "TrPos", 6);
  PutU8(r, 94, 2);
  PutU8(r, 95, 1);
  PutGuid(r, 98, id);
  PutName20(r, 114, "Bal MP " + std::to_string(i));
  PutF32(r, 136, 50.0f);
  for (size_t s = 0; s < 4; ++s) {
    // Four blocks of 24 bytes run from 144 to 240, where the two 10-byte blocks of the next loop
    // follow. Odd ones get 90 at offset 6, even ones 0.
    size_t at = 144 + 24 * s;
    PutName6(r, at, "Sen " + std::to_string(s));
    PutU16(r, at + 6, (s % 2) ? 90 : 0);
    PutF32(r, at + 8, 0.1f);
    PutU8(r, at + 20, 1);
    PutU8(r, at + 21, 1);
    PutU8(r, at + 22, 0);
  }
  for (size_t p = 0; p < 2; ++p) {
    size_t at = 240 + 10 * p;
    PutU16(r, at, 20);
    PutU16(r, at + 2, 10);
    PutName6(r, at + 4, "Pl. " + std::to_string(p));
  }
  return r;
}

// The offsets tile the record: four 16-byte groups from 18, of which only the first 8 bytes are
// filled, four full groups from 82, and the name at 146.
t_bytes BuildBalancingStep(int j) {
  t_bytes r(kBalancingStepSize, 0);
  PutU16(r, 0, static_cast<uint16_t>(j));
  const float values[4][4] = {
      {0.1f, 35.0f, 0.2f, 70.0f}, {0.3f, 35.0f, 0.4f, 70.0f}, {0.5f, 135.0f, 0.6f, 170.0f}, {0.7f, 235.0f, 0.8f, 270.0f}};
  for (size_t k = 0; k < 4; ++k) {
    PutF32(r, 18 + 16 * k, 1500.0f);
    PutF32(r, 18 + 16 * k + 4, 25.0f);
    for (size_t v = 0; v < 4; ++v) PutF32(r, 82 + 16 * k + 4 * v, values[k][v]);
  }
  PutName20(r, 146, "BAL step" + std::to_string(j));
  return r;
}

t_guid NewGuid() {
  // Each thread seeds its own generator once, so concurrent calls need no lock.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  t_guid g;
  for (auto& b : g) b = static_cast<uint8_t>(gen());
  // The third field is stored low byte first, so its high byte is g[7], not g[6]: 0xAB becomes
  // 0x4B.
  g[7] = static_cast<uint8_t>((g[7] & 0x0F) | 0x40);  // version 4 in the third field
  // Sets the top two bits to 10, the standard GUID variant: 0xFF becomes 0xBF.
  g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);
  return g;
}

// Units 4 and 5 have the same unit types as 2 and 0. The degree texts are split into two literals
// because the hex escape would otherwise take the following C or F as a further digit.
std::vector<DeviceUnit> StandardUnits() {
  // Names are Windows-1252; 0xB0 is the degree sign.
  return {
      {0, 0, 2, "m/s", 0, 1.0f, 0.0254f, 0.0f, 1},  {1, 1, 2, "g", 1, 1.0f, 1.0f, 0.0f, 1},
      {2, 2, 2, "\xB0" "C", 0, 1.0f, 1.0f, 0.0f, 1}, {3, 6, 2, "RPM", 0, 1.0f, 1.0f, 0.0f, 1},
      {4, 2, 1, "\xB0" "F", 0, 1.0f, 1.8f, 32.0f, 1}, {5, 0, 1, "ich/s", 0, 1.0f, 39.37f, 0.0f, 1},
  };
}

}  // namespace forms
