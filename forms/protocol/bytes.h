#pragma once
// Little-endian field access inside fixed-size records. Every accessor checks
// the offset against the buffer it is given, so a short record cannot be read
// past its end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/little_endian.h"

namespace forms {

using t_bytes = std::vector<uint8_t>;

inline void CheckRange(size_t size, size_t offset, size_t count) {
  if (offset > size || count > size - offset) throw std::out_of_range("record field outside the record");
}

inline uint16_t GetU16(const t_bytes& b, size_t at) {
  CheckRange(b.size(), at, 2);
  return plat::Get16(b.data() + at);
}
inline uint32_t GetU32(const t_bytes& b, size_t at) {
  CheckRange(b.size(), at, 4);
  return plat::Get32(b.data() + at);
}
inline int16_t GetI16(const t_bytes& b, size_t at) { return static_cast<int16_t>(GetU16(b, at)); }
inline int32_t GetI32(const t_bytes& b, size_t at) { return static_cast<int32_t>(GetU32(b, at)); }
inline float GetF32(const t_bytes& b, size_t at) {
  uint32_t raw = GetU32(b, at);
  float f;
  std::memcpy(&f, &raw, sizeof f);
  return f;
}
inline uint8_t GetU8(const t_bytes& b, size_t at) {
  CheckRange(b.size(), at, 1);
  return b[at];
}

inline void PutU8(t_bytes& b, size_t at, uint8_t v) {
  CheckRange(b.size(), at, 1);
  b[at] = v;
}
inline void PutU16(t_bytes& b, size_t at, uint16_t v) {
  CheckRange(b.size(), at, 2);
  plat::Put16(b.data() + at, v);
}
inline void PutU32(t_bytes& b, size_t at, uint32_t v) {
  CheckRange(b.size(), at, 4);
  plat::Put32(b.data() + at, v);
}
inline void PutI32(t_bytes& b, size_t at, int32_t v) { PutU32(b, at, static_cast<uint32_t>(v)); }
inline void PutF32(t_bytes& b, size_t at, float f) {
  uint32_t raw;
  std::memcpy(&raw, &f, sizeof raw);
  PutU32(b, at, raw);
}
inline void PutBytes(t_bytes& b, size_t at, const void* src, size_t count) {
  CheckRange(b.size(), at, count);
  if (count) std::memcpy(b.data() + at, src, count);
}

inline t_bytes U16Bytes(uint16_t n) {
  t_bytes b(2);
  plat::Put16(b.data(), n);
  return b;
}

// A text field: the characters up to the first zero byte or the field's end.
inline std::string GetText(const t_bytes& b, size_t at, size_t size) {
  CheckRange(b.size(), at, size);
  size_t n = 0;
  while (n < size && b[at + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

}  // namespace forms
