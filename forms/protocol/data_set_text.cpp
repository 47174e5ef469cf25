/*
 * Turns device data into plain text for display. DataSetText picks its fields out of a raw record
 * by fixed byte offset, while the other functions walk structures that are already decoded. Each
 * call builds and returns a new string and keeps no state, so the order of calls does not matter.
 * Data sets and the log file end their lines with kEol; the unit table and the database id use
 * "\r\n" instead, so the two styles must not be merged without checking what reads the text.
 */
#include "forms/protocol/data_set_text.h"

#include <cstdarg>
#include <cstdio>

#include "forms/protocol/device_time.h"
#include "platform/little_endian.h"

namespace forms {

namespace {
constexpr const char* kEol = "\n\r";

// Runs vsnprintf twice: once without a buffer to learn the length, once to write. The first pass
// uses up its va_list, hence the copy. A zero or negative length gives an empty string.
__attribute__((format(printf, 1, 2))) std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is for vsnprintf's terminating zero, which lands on the string's own
  // terminator; without it the last character would be cut off.
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, args);
  va_end(args);
  return s;
}

// Fifteen significant digits hide binary rounding noise: 0.1 prints as "0.1" and 1000.0 as "1000".
std::string General(double v) { return Format("%.15g", v); }
}  // namespace

// Each of the three names takes 20 bytes and is followed by its 16-bit number, so the groups start
// at 0, 22 and 44.
std::string DataSetText(const t_bytes& r) {
  std::string t = std::string("Erhalten:") + kEol;
  t += Format("Plane:         %d   %s", GetU16(r, 20), GetText(r, 0, 20).c_str()) + kEol;
  t += Format("Maschine:  %d   %s", GetU16(r, 42), GetText(r, 22, 20).c_str()) + kEol;
  t += Format("Messstelle: %d   %s", GetU16(r, 64), GetText(r, 44, 20).c_str()) + kEol;
  t += Format("Globale Messstellennummer: %d", GetI32(r, 66)) + kEol + kEol;
  for (int k = 0; k < 4; ++k) {
    // Blocks of 26 bytes from offset 70: k = 3 starts at 148 and ends before 174, where the time
    // signals begin.
    size_t c = 70 + 26 * static_cast<size_t>(k);
    t += Format(
             "Charac value %d: gemessen:%.4f  AD_Channel:%d  unit:%d  type:%d  peak:%d  low:%.4fHz  high:%.4fHz  "
             "alarm_limit:%.4f  must_measure:%d  is_measured:%d",
             k, static_cast<double>(GetF32(r, c)), GetU8(r, c + 4), GetU16(r, c + 6), GetU8(r, c + 8),
             GetU8(r, c + 9), static_cast<double>(GetF32(r, c + 10)), static_cast<double>(GetF32(r, c + 14)),
             static_cast<double>(GetF32(r, c + 18)), GetU8(r, c + 22), GetU8(r, c + 23)) +
         kEol;
  }
  for (int k = 0; k < 4; ++k) {
    // Blocks of 12 bytes: k = 3 starts at 210 and ends before 222, the first vib. sensor field.
    size_t s = 174 + 12 * static_cast<size_t>(k);
    // A width without precision still prints two decimals here.
    t += Format(
             "Time signal %d: Sampling rate:%4.2f  must_measure:%d  is_measured:%d  use_trigger:%d  length:%d  "
             "averaging method:%d  averaging count:%d",
             k, static_cast<double>(GetF32(r, s)), GetU8(r, s + 4), GetU8(r, s + 5), GetU8(r, s + 6),
             GetU8(r, s + 7), GetU8(r, s + 8), GetU8(r, s + 9)) +
         kEol;
  }
  t += Format("vib. sensor: sensetivity:%.0fmV/g  bias min:%4.2f  bias max:%4.2f  ACDC:%d  Active:%d",
              static_cast<double>(GetF32(r, 222)), static_cast<double>(GetF32(r, 226)),
              static_cast<double>(GetF32(r, 230)), GetU8(r, 234), GetU8(r, 235)) +
       kEol;
  t += Format("temp sensor: sensetivity:%.0fmV/g  offset:%4.2f", static_cast<double>(GetF32(r, 236)),
              static_cast<double>(GetF32(r, 240))) +
       kEol;
  t += Format("PGA-Main:%d  PGA-Demod:%d  PGA-Temp:%d", GetU8(r, 267), GetU8(r, 268), GetU8(r, 269)) + kEol;
  t += Format("Nominal Speed:%.2f  Speed delta:%.2f  Speed averages:%d  measure Speed:%d  measured Speed:%.2f",
              static_cast<double>(GetF32(r, 272)), static_cast<double>(GetF32(r, 276)), GetU8(r, 280),
              GetU8(r, 281), static_cast<double>(GetF32(r, 282))) +
       kEol;
  // The comment text covers offsets 286 to 311, the highest read here. The line break inside the
  // format puts it on a line of its own.
  t += Format("No Measured:%d  Ext. voltage:%d  \n\rComment:%s", GetU8(r, 270), GetU8(r, 271),
              GetText(r, 286, 26).c_str()) +
       kEol;
  uint32_t stamp = GetU32(r, 246);
  t += Format("HEX Zeitstempel: %X", stamp) + kEol;
  t += "zeitstempel: " + FormatDateTime(DateTimeFromDeviceTime(stamp)) + kEol;
  t += "GUID: " + GuidText(r, 250) + kEol;
  return t;
}

std::string LogFileText(const DeviceLogFile& log) {
  // Prints the stored count, while the lines below follow the entries actually held.
  std::string t = "Number: " + std::to_string(log.count) + kEol;
  for (const auto& e : log.entries)
    t += Format("Error:%d  Timestamp:%s  Result:%d", e.error,
                FormatDateTime(DateTimeFromDeviceTime(e.time_stamp)).c_str(), e.result) +
         kEol;
  return t;
}

std::string UnitTableText(const DeviceUnitTable& table) {
  std::string t = std::to_string(table.count) + "\r\n";
  for (const auto& u : table.units) {
    t += "---\r\n";
    t += "Index:" + std::to_string(u.index) + "\r\n";
    t += "unit type:" + std::to_string(u.unit_type) + "\r\n";
    t += "name:" + u.name + "\r\n";
    t += "order:" + std::to_string(u.order) + "\r\n";
    t += "group:" + std::to_string(u.group) + "\r\n";
    t += "factor:" + General(u.factor) + "\r\n";
    t += "scale:" + General(u.scale) + "\r\n";
    t += "offset" + General(u.offset) + "\r\n";
  }
  return t;
}

// Prints the id as decimal numbers, not as the usual hex groups: one 32-bit value, two 16-bit
// values, then the last eight bytes singly. First bytes 01 02 00 00 read little-endian and print
// as 513.
std::string DatabaseIdText(const t_guid& g) {
  const uint32_t d1 = plat::Get32(g.data());
  const unsigned d2 = plat::Get16(g.data() + 4);
  const unsigned d3 = plat::Get16(g.data() + 6);
  std::string t = std::to_string(d1) + "\r\n\r\n" + std::to_string(d2) + "\r\n\r\n" + std::to_string(d3) + "\r\n\r\n";
  for (int i = 8; i < 16; ++i) t += std::to_string(g[static_cast<size_t>(i)]) + "\r\n";
  return t;
}

}  // namespace forms
