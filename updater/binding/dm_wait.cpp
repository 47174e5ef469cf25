/*
 * Polls a status function until the operation ends, the caller stops the wait or the deadline
 * passes.
 */
#include "updater/binding/dm_wait.h"

#include <condition_variable>
#include <mutex>

namespace burnsuite {

DmWaitResult WaitForDm(DmGetCurrentThreadStatusFn status, DmStopCurrentThreadFn stop_operation,
                       const DmWaitLimits& limits, std::stop_token stop, const std::function<void()>& each_round) {
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  // The pause between reads ends early when the caller stops the wait.
  std::mutex mu;
  std::condition_variable_any pause;
  for (;;) {
    // Read before the stop and the deadline are looked at, so an operation that has already ended
    // reports its own result.
    const ReturnCode code = ReturnCodeFromRaw(status());
    if (code != ReturnCode::kThreadRunning) return {DmWaitEnd::kEnded, code};
    DmWaitResult over{};
    if (stop.stop_requested()) over = {DmWaitEnd::kStopped, ReturnCode::kFailed};
    else if (std::chrono::steady_clock::now() >= deadline) over = {DmWaitEnd::kDeadline, ReturnCode::kTimeOut};
    if (over.end != DmWaitEnd::kEnded) {
      if (stop_operation != nullptr) stop_operation();
      return over;
    }
    if (each_round) each_round();
    const auto left = deadline - std::chrono::steady_clock::now();
    std::unique_lock lock(mu);
    // The predicate is never true, so only time or a stop ends the pause. With 20 ms left, a 50 ms
    // poll waits 20.
    pause.wait_for(lock, stop, std::min<std::chrono::steady_clock::duration>(limits.poll, left), [] { return false; });
  }
}

}  // namespace burnsuite
