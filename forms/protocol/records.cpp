/*
 * Translates between the device's packed byte records and plain structs, field by field at fixed
 * offsets. The table decoders accept short input: they keep the count the device claimed and
 * decode only the whole records that arrived.
 */
#include "forms/protocol/records.h"

#include <algorithm>
#include <cstdio>

#include "platform/little_endian.h"

namespace forms {

// Fields are packed without alignment gaps, hence the 32-bit time stamp at odd offset 7. Bytes
// from 38 on are not decoded.
SystemInfo DecodeSystemInfo(const t_bytes& block) {
  SystemInfo s;
  s.serial_number = GetU32(block, 0);
  for (int i = 0; i < 3; ++i) s.version[i] = GetU8(block, 4 + static_cast<size_t>(i));
  s.time_stamp = GetU32(block, 7);
  s.memory_kb = GetU16(block, 11);
  s.free_kb = GetU16(block, 13);
  s.language = GetU8(block, 15);
  s.baud_code = GetU8(block, 16);
  s.battery = GetU8(block, 17);
  s.name = GetText(block, 18, 20);
  return s;
}

// The first three fields are stored low byte first and are swapped for printing, while the last
// eight bytes print in stored order.
std::string GuidText(const uint8_t* g) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", plat::Get32(g), plat::Get16(g + 4),
                plat::Get16(g + 6), g[8],
                g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return buf;
}

std::string GuidText(const t_bytes& record, size_t offset) {
  // The pointer overload cannot check its input, so the 16 bytes are checked here first.
  CheckRange(record.size(), offset, 16);
  return GuidText(record.data() + offset);
}

// Prints as {0000000B-0016-0021-000B-16212C37424D}.
t_guid TestDatabaseId() { return {0x0B, 0, 0, 0, 0x16, 0, 0x21, 0, 0, 0x0B, 0x16, 0x21, 0x2C, 0x37, 0x42, 0x4D}; }

DeviceLogFile DecodeLogFile(const t_bytes& data) {
  DeviceLogFile log;
  if (data.empty()) return log;
  log.count = data[0];
  size_t present = (data.size() - 1) / kLogEntrySize;
  // The smallest limit wins. With a count of 5 and 31 bytes, (31 - 1) / 10 = 3 entries are decoded
  // and the count stays 5.
  size_t n = std::min({static_cast<size_t>(log.count), kMaxLogEntries, present});
  for (size_t i = 0; i < n; ++i) {
    size_t at = 1 + i * kLogEntrySize;
    log.entries.push_back({GetU16(data, at), GetU32(data, at + 2), GetI32(data, at + 6)});
  }
  return log;
}

DeviceUnitTable DecodeUnitTable(const t_bytes& data) {
  DeviceUnitTable t;
  // Without both count bytes the table stays empty with count 0.
  if (data.size() < 2) return t;
  t.count = GetU16(data, 0);
  size_t present = (data.size() - 2) / kUnitRecordSize;
  size_t n = std::min({static_cast<size_t>(t.count), kMaxUnits, present});
  for (size_t i = 0; i < n; ++i) {
    size_t at = 2 + i * kUnitRecordSize;
    DeviceUnit u;
    u.index = GetU16(data, at);
    u.unit_type = GetU8(data, at + 2);
    u.group = GetU8(data, at + 3);
    u.name = GetText(data, at + 4, 10);
    u.order = GetI16(data, at + 14);
    u.factor = GetF32(data, at + 16);
    u.scale = GetF32(data, at + 20);
    u.offset = GetF32(data, at + 24);
    u.flag = GetU8(data, at + 28);
    t.units.push_back(u);
  }
  return t;
}

// Mirrors the offsets of DecodeUnitTable, without the leading count. Byte 29 stays zero.
t_bytes EncodeUnit(const DeviceUnit& u) {
  t_bytes b(kUnitRecordSize, 0);
  PutU16(b, 0, u.index);
  PutU8(b, 2, u.unit_type);
  PutU8(b, 3, u.group);
  // 9 characters blank-padded, then a zero byte.
  std::string name = u.name.substr(0, 9);
  name.resize(9, ' ');
  PutBytes(b, 4, name.data(), 9);
  // The cast keeps the bit pattern, so -1 travels as 0xFFFF and GetI16 can restore it.
  PutU16(b, 14, static_cast<uint16_t>(u.order));
  PutF32(b, 16, u.factor);
  PutF32(b, 20, u.scale);
  PutF32(b, 24, u.offset);
  PutU8(b, 28, u.flag);
  return b;
}

}  // namespace forms
