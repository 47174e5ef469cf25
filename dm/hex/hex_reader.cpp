#include "dm/hex/hex_reader.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace dm {
namespace {

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case, blanks and the end of the file included
}

class RecordScanner {
 public:
  explicit RecordScanner(ByteInput& in) : in_(in) {}

  // One byte from two hex digits, added to the checksum sum; -1 when the
  // digits are not there.
  int Byte() {
    const int hi = HexValue(in_.Get());
    if (hi < 0) return -1;
    const int lo = HexValue(in_.Get());
    if (lo < 0) return -1;
    const int value = hi << 4 | lo;
    sum_ = static_cast<uint8_t>(sum_ + value);
    return value;
  }
  // Reads the checksum byte; true when it balances the record.
  int Checksum(bool* good) {
    const int value = Byte();
    *good = sum_ == 0;
    return value;
  }
  void StartRecord() { sum_ = 0; }

 private:
  ByteInput& in_;
  uint8_t sum_ = 0;
};

// True when `text` (what followed a ':') starts with a whole record in hex
// digits of either case whose checksum holds: a record, not prose.
bool RecordShaped(const std::string& text) {
  auto byte_at = [&text](size_t i) {
    const int hi = HexValue(std::toupper(static_cast<unsigned char>(text[2 * i])));
    const int lo = HexValue(std::toupper(static_cast<unsigned char>(text[2 * i + 1])));
    return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
  };
  if (text.size() < 10) return false;
  const int length = byte_at(0);
  if (length < 0 || text.size() < 2 * (static_cast<size_t>(length) + 5)) return false;
  uint8_t sum = 0;
  for (size_t i = 0; i < static_cast<size_t>(length) + 5; ++i) {
    const int value = byte_at(i);
    if (value < 0) return false;
    sum = static_cast<uint8_t>(sum + value);
  }
  return sum == 0;
}

enum class FirstRecord { kFound, kNone, kRecordInText };

// Skips to the first ':' that opens the file or follows a line feed or a
// zero byte. Text before it (a header, comments) is skipped, but a record
// standing behind other text there is damage: skipping it would leave its
// bytes out of the image.
FirstRecord FindFirstRecord(ByteInput& in) {
  constexpr size_t kLongestRecord = 2 * (255 + 5);
  int previous = '\n';
  std::string behind;  // what follows a ':' inside a line, up to a record's length
  bool collecting = false;
  for (int c = in.Get(); c >= 0; c = in.Get()) {
    const bool line_start = previous == '\n' || previous == 0;
    if (collecting && (c == '\n' || c == 0 || c == ':' || behind.size() == kLongestRecord)) {
      if (RecordShaped(behind)) return FirstRecord::kRecordInText;
      collecting = false;
    }
    if (c == ':' && line_start) return FirstRecord::kFound;
    if (collecting) behind.push_back(static_cast<char>(c));
    if (c == ':') {
      collecting = true;
      behind.clear();
    }
    previous = c;
  }
  return collecting && RecordShaped(behind) ? FirstRecord::kRecordInText : FirstRecord::kNone;
}

enum class NextRecord { kFound, kEndOfFile, kDamagedLine };

// After a record: the rest of its line may hold anything, and a further ':'
// on it opens the next record. The lines after it must be blank or open with
// ':'; any other line is a damaged record (its ':' lost), which would
// otherwise leave its bytes out of the image unnoticed.
NextRecord FindNextRecord(ByteInput& in) {
  int c = in.Get();
  for (; c >= 0 && c != '\n'; c = in.Get())
    if (c == ':') return NextRecord::kFound;
  for (; c >= 0; c = in.Get()) {
    if (c == ':') return NextRecord::kFound;
    // A zero byte separates lines here as it does before the first record.
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t' && c != 0) return NextRecord::kDamagedLine;
  }
  return NextRecord::kEndOfFile;
}

HexReadResult ReadRecords(ByteInput& in, HexReadHooks& hooks, RecordList* out, HexReadStats* stats) {
  if (FindFirstRecord(in) != FirstRecord::kFound) return HexReadResult::kBadFormat;
  RecordScanner scan(in);
  uint64_t base = 0;  // segment × 16, or linear address × 65536
  bool at_colon = true;
  for (;;) {
    if (hooks.StopRequested()) return HexReadResult::kStopped;
    scan.StartRecord();
    if (!at_colon && FindNextRecord(in) != NextRecord::kFound) return HexReadResult::kBadFormat;
    at_colon = false;
    const int length = scan.Byte();
    const int address_hi = scan.Byte();
    const int address_lo = scan.Byte();
    const int type = scan.Byte();
    if (length < 0 || address_hi < 0 || address_lo < 0 || type < 0) return HexReadResult::kBadFormat;
    bool good = true;
    switch (type) {
      case 0: {
        const uint64_t address = base + (static_cast<uint32_t>(address_hi) << 8 | static_cast<uint32_t>(address_lo));
        if (address + static_cast<uint64_t>(length) > (uint64_t{1} << 32)) return HexReadResult::kBadFormat;
        const HexRecord record{static_cast<uint32_t>(address), static_cast<uint32_t>(out->bytes.size()),
                               static_cast<uint8_t>(length)};
        for (int i = 0; i < length; ++i) {
          const int value = scan.Byte();
          if (value < 0) return HexReadResult::kBadFormat;
          out->bytes.push_back(static_cast<uint8_t>(value));
        }
        if (scan.Checksum(&good) < 0) return HexReadResult::kBadFormat;
        out->records.push_back(record);
        stats->image_size += static_cast<uint32_t>(length);
        ++stats->record_count;
        break;
      }
      case 1:
        if (scan.Checksum(&good) < 0) return HexReadResult::kBadFormat;
        break;
      case 2:
      case 4: {
        const int hi = scan.Byte();
        const int lo = scan.Byte();
        if (hi < 0 || lo < 0 || scan.Checksum(&good) < 0) return HexReadResult::kBadFormat;
        const uint64_t value = static_cast<uint64_t>(hi) << 8 | static_cast<uint64_t>(lo);
        // A segment counts in full (× 16), as the format defines it.
        base = type == 2 ? value << 4 : value << 16;
        break;
      }
      case 3:
        for (int i = 0; i < length; ++i)
          if (scan.Byte() < 0) return HexReadResult::kBadFormat;
        continue;  // no checksum, no progress; the next ':' follows
      case 5:
        continue;
      default:
        return HexReadResult::kUnknownType;
    }
    if (!good) return HexReadResult::kChecksumError;
    hooks.Progress(in.total() == 0 ? 0 : static_cast<int32_t>(in.consumed() * 100 / in.total()));
    if (type == 1) return HexReadResult::kOk;
  }
}

}  // namespace

HexReadResult ReadHex(ByteInput& in, HexReadHooks& hooks, RecordList* out, HexReadStats* stats) {
  out->clear();
  *stats = HexReadStats{};
  // At most one data byte per two characters and one record per eleven:
  // reserving address space only, pages are touched as they fill.
  if (in.total() > 0 && in.total() < (uint64_t{1} << 30)) {
    out->bytes.reserve(static_cast<size_t>(in.total() / 2));
    out->records.reserve(static_cast<size_t>(in.total() / 11));
  }
  const HexReadResult result = ReadRecords(in, hooks, out, stats);
  if (result != HexReadResult::kOk) {
    out->clear();
    *stats = HexReadStats{};
    return result;
  }
  // Stable, so records at equal addresses keep their file order.
  auto by_address = [](const HexRecord& a, const HexRecord& b) { return a.address < b.address; };
  if (!std::is_sorted(out->records.begin(), out->records.end(), by_address))
    std::stable_sort(out->records.begin(), out->records.end(), by_address);
  return HexReadResult::kOk;
}

}  // namespace dm
