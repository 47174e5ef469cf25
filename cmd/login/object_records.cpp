/*
 * Splits a module image into records of one type byte, a 16-bit length and the content, and works
 * on the data records among them. One walk passes each data record to a visitor, a second joins
 * their bytes into load frames, and a third finds the address range they cover. An image that
 * stops before its end record, or breaks off inside a record, gives the caller's bad-file code.
 */
#include "cmd/login/object_records.h"

#include <vector>

#include "platform/little_endian.h"

namespace hlvcmd {

namespace {

constexpr uint8_t kEndOfModule = 0x8A;
constexpr uint8_t kEndMarker = 0xFF;
constexpr size_t kHeader = 3;
constexpr size_t kAddressBytes = 4;  // three address bytes and one unused byte
constexpr size_t kMaxFrame = 255;

bool IsData(uint8_t type) { return type == 0xB9 || type == 0xE9; }

struct Record {
  uint8_t type;
  const uint8_t* content;
  size_t length;
};

// Next record at `offset`, or false when the header or the content would
// reach past the image.
bool NextRecord(std::span<const uint8_t> image, size_t offset, Record* record) {
  // Needs an offset no greater than the image size, which both loops test first. Comparing what is
  // left, rather than adding to the offset, keeps a large length from wrapping.
  if (image.size() - offset < kHeader) return false;
  size_t length = plat::Get16(image.data() + offset + 1);
  if (image.size() - offset - kHeader < length) return false;
  *record = {image[offset], image.data() + offset + kHeader, length};
  return true;
}

bool ToData(const Record& r, DataRecord* data) {
  // The content must hold the four address bytes and one trailing byte, which is left out of the
  // data. A length of exactly 5 is accepted and gives zero data bytes.
  if (r.length < kAddressBytes + 1) return false;
  // The address bytes come in the order high, low, middle: 01 00 20 gives 0x012000.
  uint32_t address = (static_cast<uint32_t>(r.content[0]) << 16) | r.content[1] |
                     (static_cast<uint32_t>(r.content[2]) << 8);
  *data = {address, r.content + kAddressBytes, r.length - kAddressBytes - 1};
  return true;
}

}  // namespace

int32_t WalkModule(std::span<const uint8_t> image, int32_t bad_file,
                   const std::function<int32_t(const DataRecord&)>& visit) {
  size_t offset = 0;
  Record record;
  while (offset < image.size() && NextRecord(image, offset, &record)) {
    // Moves on before the type is looked at, so skipped record types cannot hold the loop in
    // place.
    offset += kHeader + record.length;
    if (record.type == kEndOfModule) return 0;
    if (!IsData(record.type)) continue;
    DataRecord data;
    if (!ToData(record, &data)) return bad_file;
    // Any nonzero code from the visitor ends the walk and is returned unchanged, which is how a
    // failed send reaches the caller.
    if (int32_t result = visit(data); result != 0) return result;
  }
  return bad_file;
}

int32_t WalkLoadFrames(std::span<const uint8_t> image, int32_t bad_file,
                       const std::function<int32_t(uint32_t, const uint8_t*, size_t)>& send) {
  std::vector<uint8_t> frame;
  frame.reserve(kMaxFrame);
  uint32_t frame_address = 0;
  int32_t result = WalkModule(image, bad_file, [&](const DataRecord& r) -> int32_t {
    for (size_t i = 0; i < r.size; ++i) {
      uint32_t address = r.address + static_cast<uint32_t>(i);
      // A frame is sent when it is full or when the next address does not follow on. 300 bytes at
      // 0x1000 go out as 255 at 0x1000 and 45 at 0x10FF, and adjoining records share a frame.
      if (!frame.empty() && (frame.size() == kMaxFrame || address != frame_address + frame.size())) {
        if (int32_t sent = send(frame_address, frame.data(), frame.size()); sent != 0) return sent;
        frame.clear();
      }
      if (frame.empty()) frame_address = address;
      frame.push_back(r.data[i]);
    }
    return 0;
  });
  // The last frame is still pending when the walk ends; it is sent only if the end record was
  // reached without an error.
  if (result != 0 || frame.empty()) return result;
  return send(frame_address, frame.data(), frame.size());
}

int32_t ImageRange(std::span<const uint8_t> image, int32_t bad_file, uint32_t* lowest, uint32_t* end) {
  // These start values give way to the first data record. The outputs are written only at an end
  // record, so a bad file leaves them untouched.
  uint32_t low = 0xFFFFFFFF;
  uint32_t high = 0;
  size_t offset = 0;
  Record record;
  while (offset < image.size() && NextRecord(image, offset, &record)) {
    offset += kHeader + record.length;
    if (record.type == kEndOfModule || record.type == kEndMarker) {
      *lowest = low;
      *end = high;
      return 0;
    }
    if (!IsData(record.type)) continue;
    DataRecord data;
    if (!ToData(record, &data)) return bad_file;
    // An odd start loses its last byte from the count, the end is rounded up to even.
    size_t count = data.size;
    // Four bytes at 0x1001 count as three and end at 0x1004; three bytes at 0x1000 end at 0x1003,
    // which is rounded up to 0x1004.
    if ((data.address & 1) != 0 && count > 0) --count;
    if (data.address < low) low = data.address;
    uint32_t last = data.address + static_cast<uint32_t>(count);
    if (last > high) high = last;
    if ((high & 1) != 0) ++high;
  }
  return bad_file;
}

}  // namespace hlvcmd
