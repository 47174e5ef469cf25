#pragma once
// The network layer's vocabulary: its information record, the receive status
// values and the two timers.
#include <cstdint>

#include "platform/ticks.h"

namespace serlink {

// Handed out by NetInitialize; owned by the library, read by the caller.
struct __attribute__((packed)) DriverInfo {
  const char* name;
  const char* description;
  uint16_t init_count;      // 0 after kind 0, increased by kind 2
  uint16_t transfer_rate;   // bytes per second of the data telegrams sent
  uint32_t first_init_time; // tick count of the last kind-0 initialisation
  uint32_t last_init_time;  // tick count of the last initialisation
};

namespace rx_status {
constexpr int kArrived = 0;
constexpr int kTypeMismatch = 239;
constexpr int kTooLong = 246;
constexpr int kRegisterFailed = 247;
constexpr int kNoBuffer = 248;
constexpr int kLimitExpired = 249;
constexpr int kFailed = 250;
constexpr int kRegisterAgain = 251;  // produced by other drivers only
constexpr int kPending = 253;
constexpr int kNothing = 254;
}  // namespace rx_status

namespace net_result {
constexpr int kOk = 0;
constexpr int kBadMode = 243;
constexpr int kFailed = 250;
}  // namespace net_result

// A start tick and a limit; a limit of 0 never expires.
struct NetTimer {
  uint32_t start = 0;
  uint32_t limit = 0;
  void Start(uint32_t limit_ms) {
    start = plat::GetTickCount();
    limit = limit_ms;
  }
  bool Expired() const { return limit != 0 && plat::TicksSince(start) > limit; }
  // Milliseconds until it expires (-1: never).
  int MsLeft() const {
    if (limit == 0) return -1;
    const uint32_t passed = plat::TicksSince(start);
    return passed > limit ? 0 : static_cast<int>(limit - passed + 1);
  }
};

}  // namespace serlink
