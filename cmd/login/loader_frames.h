#pragma once
// Frames for the boot loader that the boot file starts, and its replies.
#include <cstdint>
#include <vector>

#include "platform/serial.h"

namespace hlvcmd {

// Two's complement of the byte sum, so a whole frame adds up to 0.
uint8_t FrameCheck(const uint8_t* bytes, size_t n);

std::vector<uint8_t> LoadFrame(uint32_t address, const uint8_t* data, size_t count);  // count 1..255
std::vector<uint8_t> RangeFrame(uint32_t start, uint16_t length);
// Bytes 5 and 6 are not defined by the loader; they repeat what the range
// frame held there, as the target software has always seen.
std::vector<uint8_t> StartFrame(uint32_t start, const std::vector<uint8_t>& range_frame);

// First bytes of the frames the host sends the boot loader.
enum class LoaderFrame : uint8_t {
  kLoad = 0x01,
  kStart = 0x06,
  kRange = 0x10,
};
// First bytes of the boot loader's replies, and the codes of its error frame.
enum class LoaderReply : uint8_t {
  kAck = 0x06,
  kData = 0x02,
  kError = 0x15,
};
enum class LoaderError : uint8_t {
  kUnknownCommand = 1,
  kChecksum = 2,
  kNoRam = 3,
};
// The fixed byte after the start frame's address.
constexpr uint8_t kStartFrameMarker = 0x07;

constexpr uint8_t kLoaderAck = static_cast<uint8_t>(LoaderReply::kAck);

// Reads one reply: an acknowledgement (stored as the reply byte), a data frame
// (its bytes copied, at most `capacity`), or an error frame (codes 1-3 give
// 179-181). 0, 2 (no buffer), 178 (check byte), 255 (unknown reply) or the read's code.
int32_t ReadLoaderReply(plat::SerialPort& port, uint8_t* reply, size_t capacity);

}  // namespace hlvcmd
