#pragma once
// Tick count and sleep.
#include <cstdint>

#include "platform/export.h"

namespace plat {

// Milliseconds since an arbitrary start on a monotonic clock, wrapping at 2^32
// like the system tick count. Compare with unsigned subtraction.
PLAT_API uint32_t GetTickCount();
// Milliseconds elapsed since `start`, correct across the wrap.
inline uint32_t TicksSince(uint32_t start) { return GetTickCount() - start; }
PLAT_API void Sleep(uint32_t ms);

}  // namespace plat
