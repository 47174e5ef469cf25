#pragma once
// The one wait on the download manager's running operation. Its workers are
// only polled (DmGetCurrentThreadStatus answers kThreadRunning until they
// end); every front end waits here, never on the GUI thread, and every wait
// has a deadline and a stop. No caller writes a polling loop of its own.
//
//   const DmWaitResult r = WaitForDm(dm.DmGetCurrentThreadStatus, dm.DmStopCurrentThread,
//                                    {.deadline = kProgramLimit}, stop_token, [&] { ShowProgress(); });
//   if (r.end == DmWaitEnd::kStopped) ...
#include <chrono>
#include <functional>
#include <stop_token>

#include "iface/dm_api.h"
#include "iface/return_codes.h"

namespace burnsuite {

using namespace std::chrono_literals;

// Deadlines by kind of operation, generous for a slow line and a full 1 MB
// device; they exist so that a worker that never ends cannot hold a front
// end for good.
inline constexpr std::chrono::milliseconds kLoadImageLimit = 5min;  // reading a HEX file
inline constexpr std::chrono::milliseconds kLoginLimit = 5min;      // bootstrap, boot and flash program
inline constexpr std::chrono::milliseconds kDeviceLimit = 30min;    // programming or reading the whole flash

struct DmWaitLimits {
  std::chrono::milliseconds poll{50};  // between two status reads
  std::chrono::milliseconds deadline = kDeviceLimit;
};

enum class DmWaitEnd {
  kEnded,     // the operation ended; `code` is its result
  kDeadline,  // still running at the deadline; `code` is kTimeOut
  kStopped,   // the caller's stop came first; `code` is kFailed
};

struct DmWaitResult {
  DmWaitEnd end = DmWaitEnd::kEnded;
  ReturnCode code = ReturnCode::kSuccessful;
  bool ok() const { return end == DmWaitEnd::kEnded && code == ReturnCode::kSuccessful; }
};

// Reads the status until it is no longer kThreadRunning. `each_round` runs
// whenever a read found the operation still running (progress, log), before
// the pause. At the deadline or the stop the running operation is asked to
// stop (`stop_operation`, when the library has it) and the wait ends at once.
DmWaitResult WaitForDm(DmGetCurrentThreadStatusFn status, DmStopCurrentThreadFn stop_operation,
                       const DmWaitLimits& limits, std::stop_token stop = {},
                       const std::function<void()>& each_round = {});

}  // namespace burnsuite
