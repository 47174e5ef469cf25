/*
 * Reads and appends little-endian numbers in byte vectors and builds acknowledge replies on Frame.
 * The readers check no bounds, so the caller must ensure that `at` plus the width fits.
 */
#pragma once
// Little-endian helpers and reply frames shared by the device's files.
#include <cstdint>
#include <cstring>

#include "sim/normal/normal_device.h"

namespace sim_normal::wire {

constexpr uint8_t kAck = 6, kNak = 21;

inline uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
inline int32_t I32(const Bytes& b, size_t at) {
  // The top byte is shifted as unsigned, since 0x80 and above would not fit a signed int; FF FF FF
  // FF gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
                              static_cast<uint32_t>(b[at + 3]) << 24);
}
inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutF(Bytes& b, float f) {
  uint32_t raw;
  // Copies the float's bit pattern, not its converted value.
  std::memcpy(&raw, &f, 4);
  Put32(b, raw);
}
inline Bytes Ack() { return Frame(kAck, {}); }
inline Bytes Nak(uint8_t code) { return Frame(kNak, {code}); }
inline Bytes AckThen(uint8_t command, const Bytes& data) {
  Bytes out = Ack();
  Bytes f = Frame(command, data);
  out.insert(out.end(), f.begin(), f.end());
  return out;
}

}  // namespace sim_normal::wire
