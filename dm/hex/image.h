#pragma once
// The one memory image: either the data records of a HEX file (kept sorted by
// address, equal addresses in file order) or a flat byte buffer.
#include <cstdint>
#include <vector>

namespace dm {

struct HexRecord {
  uint32_t address;
  uint32_t offset;  // into RecordList::bytes
  uint8_t length;
};

struct RecordList {
  std::vector<HexRecord> records;
  std::vector<uint8_t> bytes;  // the records' data, in file order

  const uint8_t* Data(const HexRecord& r) const { return bytes.data() + r.offset; }
  bool empty() const { return records.empty(); }
  void clear() {
    records = {};
    bytes = {};
  }
};

struct Image {
  RecordList list;
  std::vector<uint8_t> flat;
  bool flat_present = false;
  uint32_t flat_start = 0;  // kept across loads
  uint32_t image_size = 0;
  uint32_t record_count = 0;

  bool empty() const { return list.empty() && !flat_present; }
  // Drops records and flat buffer; the flat start address stays.
  void Discard() {
    list.clear();
    flat = {};
    flat_present = false;
  }
};

}  // namespace dm
