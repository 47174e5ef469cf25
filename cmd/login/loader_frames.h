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

constexpr uint8_t kLoaderAck = 0x06;

// Reads one reply: an acknowledgement (stored as the reply byte), a data frame
// (its bytes copied, at most `capacity`), or an error frame (codes 1-3 give
// 179-181). 0, 2 (no buffer), 178 (check byte), 255 (unknown reply) or the read's code.
int32_t ReadLoaderReply(plat::SerialPort& port, uint8_t* reply, size_t capacity);

}  // namespace hlvcmd
