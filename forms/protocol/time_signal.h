#pragma once
// Time signals: the 38-byte header plus up to 8192 samples, the stored-signal
// list, and the CSV text a signal is saved as.
#include <array>
#include <cstdint>
#include <string>

#include "forms/protocol/bytes.h"
#include "forms/protocol/device_time.h"
#include "forms/protocol/records.h"

namespace forms {

constexpr size_t kTimeSignalHeaderSize = 38;
constexpr size_t kMaxSamples = 8192;
constexpr size_t kMaxTimeSignalSize = kTimeSignalHeaderSize + 2 * kMaxSamples;  // 16422
constexpr size_t kMaxListEntries = 300;
constexpr size_t kListEntrySize = 9;
constexpr size_t kMaxTimeSignalListSize = 2 + kMaxListEntries * kListEntrySize;  // 2702

struct TimeSignalRecord {
  uint32_t number = 0;
  t_date_time time_stamp;
  uint8_t channel = 0;
  uint8_t length_code = 0;
  float scaling = 0, sampling_rate = 0, measured_speed = 0;
  t_guid id{};
  std::array<int16_t, kMaxSamples> samples{};
};

// False when `data` is shorter than the header; samples not received stay 0.
bool DecodeTimeSignal(const t_bytes& data, TimeSignalRecord& record);

struct TimeSignalListEntry {
  uint32_t number = 0;
  t_date_time time_stamp;
  uint8_t extra = 0;
};
struct TimeSignalList {
  uint16_t count = 0;
  std::array<TimeSignalListEntry, kMaxListEntries> entries{};
};
// Decodes up to min(count, 300) entries; entries not received stay zero.
void DecodeTimeSignalList(const t_bytes& data, TimeSignalList& list);

// 23 characters: sign or blank, d.dddddddddddddd, E, exponent sign, 4 digits.
std::string ScientificText(double value);
// The CSV file's bytes, CR LF line ends.
std::string TimeSignalCsv(const TimeSignalRecord& record);

}  // namespace forms
