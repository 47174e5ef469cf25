#pragma once
// The normal-mode frame: command, block length (data bytes + 1, LSB first),
// data, XOR check byte. No start byte, no escaping.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "forms/protocol/commands.h"

namespace forms {

using t_ar_dec_cmd_data = std::vector<uint8_t>;

struct t_dec_protocol {
  uint8_t command = 0;
  uint16_t block_length = 0;
  t_ar_dec_cmd_data data;
  uint8_t check = 0;
};

constexpr uint8_t kAck = Byte(Command::kAck);
constexpr uint8_t kNak = Byte(Command::kNak);
constexpr size_t kMaxRequestData = 65534;

// Throws std::length_error for more than kMaxRequestData bytes.
void BuildRequest(uint8_t command, const t_ar_dec_cmd_data& data, t_dec_protocol& frame);
uint8_t FrameCheck(const t_dec_protocol& frame);
// The frame as it goes on the wire.
std::vector<uint8_t> FrameBytes(const t_dec_protocol& frame);

}  // namespace forms
