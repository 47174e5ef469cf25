#pragma once
// Decoded forms of the device's records: system information, database id,
// device log file and unit table.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "forms/protocol/bytes.h"

namespace forms {

constexpr size_t kSystemInfoSize = 77;
constexpr size_t kDataSetSize = 312;
constexpr size_t kBalancingPointSize = 270;
constexpr size_t kBalancingStepSize = 172;
constexpr size_t kUnitRecordSize = 30;
constexpr size_t kLanguageEntrySize = 22;
constexpr size_t kLogEntrySize = 10;
constexpr size_t kMaxLogEntries = 100;
constexpr size_t kMaxLogFileSize = 1 + kMaxLogEntries * kLogEntrySize;  // 1001
constexpr size_t kMaxUnits = 255;
constexpr size_t kMaxUnitTableSize = 2 + kMaxUnits * kUnitRecordSize;  // 7652

using t_guid = std::array<uint8_t, 16>;

struct SystemInfo {
  uint32_t serial_number = 0;
  uint8_t version[3] = {0, 0, 0};
  uint32_t time_stamp = 0;
  uint16_t memory_kb = 0;
  uint16_t free_kb = 0;
  uint8_t language = 0;
  uint8_t baud_code = 0;
  uint8_t battery = 0;
  std::string name;
};
// `block` holds kSystemInfoSize bytes.
SystemInfo DecodeSystemInfo(const t_bytes& block);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" from the 16 wire bytes.
std::string GuidText(const uint8_t* guid16);
std::string GuidText(const t_bytes& record, size_t offset);
// The fixed test id of the "setzen" button.
t_guid TestDatabaseId();

struct DeviceLogEntry {
  uint16_t error = 0;
  uint32_t time_stamp = 0;
  int32_t result = 0;
};
struct DeviceLogFile {
  uint8_t count = 0;                    // as the device sent it
  std::vector<DeviceLogEntry> entries;  // those actually received, at most 100
};
DeviceLogFile DecodeLogFile(const t_bytes& data);

struct DeviceUnit {
  uint16_t index = 0;
  uint8_t unit_type = 0;
  uint8_t group = 0;
  std::string name;
  int16_t order = 0;
  float factor = 0, scale = 0, offset = 0;
  uint8_t flag = 0;
};
struct DeviceUnitTable {
  uint16_t count = 0;             // as the device sent it
  std::vector<DeviceUnit> units;  // those actually received, at most 255
};
DeviceUnitTable DecodeUnitTable(const t_bytes& data);
t_bytes EncodeUnit(const DeviceUnit& unit);

}  // namespace forms
