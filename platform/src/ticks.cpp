/*
 * Reads a monotonic millisecond count that wall-clock changes do not move, and sleeps for the full
 * time even when signals interrupt.
 */
#include "platform/ticks.h"

#include <time.h>

#include <cerrno>

namespace plat {

uint32_t GetTickCount() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps like the system tick count
}

void Sleep(uint32_t ms) {
  // 1500 ms becomes 1 s and 500000000 ns.
  timespec want{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
  timespec left{};
  while (::nanosleep(&want, &left) < 0 && errno == EINTR) want = left;
}

}  // namespace plat
