/*
 * Turns received bytes into time signal records and lists, and a record into CSV text. Both
 * decoders reset their output first and take what arrived up to the fixed array sizes, so a short
 * answer leaves zeros behind; only a signal without a full header is refused. TimeSignalCsv takes
 * its number of sample lines from the length code, not from the bytes received.
 */
#include "forms/protocol/time_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace forms {

bool DecodeTimeSignal(const t_bytes& data, TimeSignalRecord& r) {
  r = TimeSignalRecord{};
  if (data.size() < kTimeSignalHeaderSize) return false;
  r.number = GetU32(data, 0);
  r.time_stamp = DateTimeFromDeviceTime(GetU32(data, 4));
  r.channel = GetU8(data, 8);
  r.length_code = GetU8(data, 9);
  r.scaling = GetF32(data, 10);
  r.sampling_rate = GetF32(data, 14);
  r.measured_speed = GetF32(data, 18);
  std::copy_n(data.begin() + 22, 16, r.id.begin());
  // At most 16384 bytes are taken, which is 8192 samples; anything beyond that would run past the
  // array.
  size_t bytes = std::min(data.size() - kTimeSignalHeaderSize, sizeof(r.samples));
  for (size_t i = 0; i < bytes; ++i) {
    // Little-endian samples; an odd last byte fills the low half of its sample.
    auto& s = r.samples[i / 2];
    uint16_t u = static_cast<uint16_t>(s);
    // The bytes 0xFB and 0xFF first give 0x00FB, then 0xFFFB, which the cast below turns into -5.
    u = (i % 2) ? static_cast<uint16_t>((u & 0x00FF) | data[kTimeSignalHeaderSize + i] << 8)
                : static_cast<uint16_t>((u & 0xFF00) | data[kTimeSignalHeaderSize + i]);
    s = static_cast<int16_t>(u);
  }
  return true;
}

void DecodeTimeSignalList(const t_bytes& data, TimeSignalList& list) {
  list = TimeSignalList{};
  // The received bytes over a zeroed image of the largest list.
  t_bytes image(kMaxTimeSignalListSize, 0);
  std::copy_n(data.begin(), std::min(data.size(), image.size()), image.begin());
  list.count = GetU16(image, 0);
  // list.count keeps the number as sent, even above 300; only the loop is capped. The zeroed image
  // keeps the reads in range when the data breaks off inside an entry.
  size_t n = std::min<size_t>(list.count, kMaxListEntries);
  for (size_t i = 0; i < n; ++i) {
    size_t at = 2 + i * kListEntrySize;
    list.entries[i].number = GetU32(image, at);
    list.entries[i].time_stamp = DateTimeFromDeviceTime(GetU32(image, at + 4));
    list.entries[i].extra = GetU8(image, at + 8);
  }
}

std::string ScientificText(double value) {
  if (!std::isfinite(value)) {
    std::string s = std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
    return std::string(23 - s.size(), ' ') + s;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14E", std::fabs(value));  // d.ddddddddddddddE+xx
  const char* e = std::strchr(buf, 'E');
  // The library prints the exponent with at least two digits, so it is read back and written with
  // four: 2560 goes from "2.56000000000000E+03" to " 2.56000000000000E+0003".
  int exponent = std::atoi(e + 1);
  std::string mantissa(buf, static_cast<size_t>(e - buf));
  char exp_text[16];
  std::snprintf(exp_text, sizeof exp_text, "E%c%04d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return std::string(std::signbit(value) && value != 0 ? "-" : " ") + mantissa + exp_text;
}

std::string TimeSignalCsv(const TimeSignalRecord& r) {
  std::string out;
  auto line = [&out](const std::string& s) { out += s + "\r\n"; };
  line("Nummer:," + std::to_string(r.number));
  line("Zeitstempel:," + FormatDateTime(r.time_stamp));
  line("Channel:," + std::to_string(r.channel));
  line("length:," + std::to_string(r.length_code));
  line("Skalierungsfaktor:," + ScientificText(r.scaling));
  line("Abtastrate:," + ScientificText(r.sampling_rate));
  line("Measured Speed:," + ScientificText(r.measured_speed));
  line("GUID:," + GuidText(r.id.data()));
  line("");
  // Code 0 writes 4096 lines and code 1 writes 8192, with zeros for samples that never came; any
  // other code writes none.
  size_t n = r.length_code == 0 ? 4096 : r.length_code == 1 ? 8192 : 0;
  out.reserve(out.size() + n * 12);
  for (size_t i = 0; i < n; ++i) line(std::to_string(i) + "," + std::to_string(r.samples[i]));
  return out;
}

}  // namespace forms
