/*
 * Builds the frames sent to the boot loader and decodes what it answers. Each frame starts with
 * its kind byte and a 24-bit address, high byte first, and ends with a check byte over everything
 * before it. Replies are read piece by piece, because the first byte decides whether anything
 * follows and the second how much.
 */
#include "cmd/login/loader_frames.h"

#include <algorithm>

#include "cmd/port/target_port.h"
#include "iface/return_codes.h"

namespace hlvcmd {

namespace {
constexpr uint8_t kDataFrame = static_cast<uint8_t>(LoaderReply::kData);
constexpr uint8_t kErrorFrame = static_cast<uint8_t>(LoaderReply::kError);
constexpr int32_t kUnknownReply = 255;

std::vector<uint8_t> Begin(LoaderFrame kind) { return {static_cast<uint8_t>(kind)}; }

void PutAddress24(std::vector<uint8_t>& frame, uint32_t address) {
  frame.push_back(static_cast<uint8_t>(address >> 16));
  frame.push_back(static_cast<uint8_t>(address >> 8));
  frame.push_back(static_cast<uint8_t>(address));
}

// Must be the last step of a builder, since the check covers only the bytes already in the frame.
void AppendCheck(std::vector<uint8_t>& frame) { frame.push_back(FrameCheck(frame.data(), frame.size())); }
}  // namespace

// The sum wraps at 8 bits. A range frame for start 0x1000 and length 0x0800 is 10 00 10 00 08 00,
// which sums to 0x28, so its check byte is 0xD8.
uint8_t FrameCheck(const uint8_t* bytes, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(0u - sum);
}

std::vector<uint8_t> LoadFrame(uint32_t address, const uint8_t* data, size_t count) {
  std::vector<uint8_t> frame = Begin(LoaderFrame::kLoad);
  PutAddress24(frame, address);
  // The count has a single byte, which is why a frame carries at most 255 data bytes.
  frame.push_back(static_cast<uint8_t>(count));
  frame.insert(frame.end(), data, data + count);
  AppendCheck(frame);
  return frame;
}

std::vector<uint8_t> RangeFrame(uint32_t start, uint16_t length) {
  std::vector<uint8_t> frame = Begin(LoaderFrame::kRange);
  PutAddress24(frame, start);
  frame.push_back(static_cast<uint8_t>(length >> 8));
  frame.push_back(static_cast<uint8_t>(length));
  AppendCheck(frame);
  return frame;
}

std::vector<uint8_t> StartFrame(uint32_t start, const std::vector<uint8_t>& range_frame) {
  std::vector<uint8_t> frame = Begin(LoaderFrame::kStart);
  PutAddress24(frame, start);
  frame.push_back(kStartFrameMarker);
  // In a range frame, index 5 is the low length byte and index 6 the check byte. The size tests
  // put 0 in place of a byte that a shorter frame lacks.
  frame.push_back(range_frame.size() > 5 ? range_frame[5] : 0);
  frame.push_back(range_frame.size() > 6 ? range_frame[6] : 0);
  AppendCheck(frame);
  return frame;
}

int32_t ReadLoaderReply(plat::SerialPort& port, uint8_t* reply, size_t capacity) {
  uint8_t first = 0;
  if (int32_t r = PortRead(port, &first, 1); r != 0) return r;
  // Tested after the first read, so even a call without a buffer takes one byte off the line.
  if (reply == nullptr || capacity == 0) return rc::kCommBufferTooSmall;
  // An acknowledgement is a single byte with no count or check after it, so reading on would wait
  // for bytes that do not belong to it.
  if (first == kLoaderAck) {
    reply[0] = first;
    return rc::kSuccessful;
  }
  if (first != kDataFrame && first != kErrorFrame) return kUnknownReply;
  uint8_t count = 0;
  if (int32_t r = PortRead(port, &count, 1); r != 0) return r;
  uint8_t sum = static_cast<uint8_t>(first + count);
  if (first == kErrorFrame) {
    uint8_t error = 0;
    if (int32_t r = PortRead(port, &error, 1); r != 0) return r;
    switch (static_cast<LoaderError>(error)) {
      case LoaderError::kUnknownCommand: return rc::kUnknownCommand;
      case LoaderError::kChecksum: return rc::kChecksumError;
      case LoaderError::kNoRam: return rc::kNoRamAtAddress;
    }
    sum = static_cast<uint8_t>(sum + error);
  }
  // The count is one byte, so 255 is the most that can arrive and the read below cannot overrun
  // the array.
  uint8_t data[255];
  if (count > 0) {
    if (int32_t r = PortRead(port, data, count); r != 0) return r;
  }
  uint8_t check = 0;
  if (int32_t r = PortRead(port, &check, 1); r != 0) return r;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  // The first byte, count, data and check must add up to 0 modulo 256: 02 01 30 sums to 0x33 and
  // needs the check byte 0xCD.
  if (static_cast<uint8_t>(sum + check) != 0) return rc::kLoadFlashFileError;
  std::copy_n(data, std::min<size_t>(count, capacity), reply);
  return rc::kSuccessful;
}

}  // namespace hlvcmd
