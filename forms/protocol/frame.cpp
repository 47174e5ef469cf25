/*
 * Fills in request frames and lays them out as bytes for the wire. The check byte is computed once
 * while building and only copied when the bytes are laid out, so a later change to a field needs a
 * new check.
 */
#include "forms/protocol/frame.h"

#include <algorithm>
#include <stdexcept>

namespace forms {

void BuildRequest(uint8_t command, const t_ar_dec_cmd_data& data, t_dec_protocol& frame) {
  if (data.size() > kMaxRequestData) throw std::length_error("request data too long");
  frame.command = command;
  frame.data = data;
  // The largest request, 65534 bytes, gives 65535, which just fits 16 bits.
  frame.block_length = static_cast<uint16_t>(data.size() + 1);
  frame.check = FrameCheck(frame);
}

// XOR does not depend on order. Command 0x10 without data has length 1 and check 0x11.
uint8_t FrameCheck(const t_dec_protocol& frame) {
  uint8_t check = frame.command;
  check ^= static_cast<uint8_t>(frame.block_length >> 8);
  check ^= static_cast<uint8_t>(frame.block_length & 0xFF);
  for (uint8_t b : frame.data) check ^= b;
  return check;
}

std::vector<uint8_t> FrameBytes(const t_dec_protocol& frame) {
  std::vector<uint8_t> out;
  out.reserve(frame.data.size() + 4);
  out.push_back(frame.command);
  out.push_back(static_cast<uint8_t>(frame.block_length & 0xFF));
  out.push_back(static_cast<uint8_t>(frame.block_length >> 8));
  // Also keeps a length of 0 from wrapping in the subtraction below.
  if (frame.block_length > 1) {
    // Block length - 1 data bytes; a frame never claims more than it holds.
    size_t n = std::min<size_t>(frame.block_length - 1u, frame.data.size());
    out.insert(out.end(), frame.data.begin(), frame.data.begin() + static_cast<long>(n));
  }
  out.push_back(frame.check);
  return out;
}

}  // namespace forms
