/*
 * Runs one download-manager operation to its end and turns the outcome into a code and a readable
 * reason. The first overload calls the start function, returns at once if that refuses, and
 * otherwise polls through WaitForDm; the second only picks the two exports out of a whole binding.
 */
#include "updater/binding/dm_start.h"

namespace burnsuite {

DmStatus StartAndWait(DmGetCurrentThreadStatusFn status, DmStopCurrentThreadFn stop_operation, const char* name,
                      const std::function<int32_t()>& start, const DmWaitLimits& limits, std::stop_token stop,
                      const std::function<void()>& each_round) {
  DmStatus s;
  s.code = ReturnCodeFromRaw(start());
  if (s.code != ReturnCode::kSuccessful) {
    s.start_refused = true;
    s.reason = std::string(name) + " did not start: " + ReturnCodeName(s.code);
    return s;
  }
  const DmWaitResult r = WaitForDm(status, stop_operation, limits, std::move(stop), each_round);
  s.code = r.code;
  s.end = r.end;
  // Stop and deadline are tested before the code, because WaitForDm gives them failing codes too
  // and they would otherwise read as "failed".
  if (r.end == DmWaitEnd::kStopped) s.reason = std::string(name) + " was stopped";
  else if (r.end == DmWaitEnd::kDeadline) s.reason = std::string(name) + " did not end in time";
  else if (r.code != ReturnCode::kSuccessful) s.reason = std::string(name) + " failed: " + ReturnCodeName(r.code);
  return s;
}

DmStatus StartAndWait(const DmEntryPoints& dm, const char* name, const std::function<int32_t()>& start,
                      const DmWaitLimits& limits, std::stop_token stop, const std::function<void()>& each_round) {
  return StartAndWait(dm.DmGetCurrentThreadStatus, dm.DmStopCurrentThread, name, start, limits, std::move(stop),
                      each_round);
}

}  // namespace burnsuite
