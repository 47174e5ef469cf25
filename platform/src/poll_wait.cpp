/*
 * Fixes a deadline on the steady clock, which does not jump when the system time is set: a 500 ms
 * wait interrupted after 200 ms resumes with 300.
 */
#include "poll_wait.h"

#include <cerrno>
#include <chrono>

namespace plat::detail {

namespace {
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

long long DeadlineAfter(int timeout_ms) { return NowMs() + (timeout_ms > 0 ? timeout_ms : 0); }

int RemainingMs(long long deadline) {
  const long long left = deadline - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

int PollWithin(pollfd* fds, nfds_t count, int timeout_ms) {
  if (timeout_ms < 0) {
    for (;;) {
      const int n = ::poll(fds, count, -1);
      if (n >= 0 || errno != EINTR) return n;
    }
  }
  const long long deadline = DeadlineAfter(timeout_ms);
  for (;;) {
    // Once the deadline has passed this asks for 0 ms, so poll still checks the descriptors
    // without blocking.
    const int n = ::poll(fds, count, RemainingMs(deadline));
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace plat::detail
