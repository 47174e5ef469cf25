#pragma once
// Starting a download-manager operation and waiting for its end, the one way
// every caller does it. The start's own code counts first: an operation that
// refused to start has no outcome to poll, and the status would only repeat
// the previous operation's result.
//
//   const DmStatus s = StartAndWait(dm, "DmLogin", [&] { return dm.DmLogin(ini, &login, &thread); },
//                                   {.deadline = kLoginLimit}, stop);
//   if (!s.ok()) Fail(s.code, s.reason);
#include <functional>
#include <stop_token>
#include <string>

#include "updater/binding/dm_wait.h"
#include "updater/binding/halvor_burnsuite.h"
#include "iface/return_codes.h"

namespace burnsuite {

// How a started operation ended. Never dropped unread.
struct [[nodiscard]] DmStatus {
  ReturnCode code = ReturnCode::kSuccessful;
  DmWaitEnd end = DmWaitEnd::kEnded;
  bool start_refused = false;  // the export refused to start; `code` is its answer
  std::string reason;          // for people; empty when ok
  bool ok() const { return end == DmWaitEnd::kEnded && code == ReturnCode::kSuccessful; }
  bool stopped() const { return end == DmWaitEnd::kStopped; }
};

// Calls `start` (the export that starts the work), then waits for the work's
// end with WaitForDm. `name` is the export's name for the reason.
[[nodiscard]] DmStatus StartAndWait(const DmEntryPoints& dm, const char* name, const std::function<int32_t()>& start,
                                    const DmWaitLimits& limits, std::stop_token stop = {},
                                    const std::function<void()>& each_round = {});

// The same on the two exports alone (a caller that holds no whole binding).
[[nodiscard]] DmStatus StartAndWait(DmGetCurrentThreadStatusFn status, DmStopCurrentThreadFn stop_operation,
                                    const char* name, const std::function<int32_t()>& start,
                                    const DmWaitLimits& limits, std::stop_token stop = {},
                                    const std::function<void()>& each_round = {});

}  // namespace burnsuite
