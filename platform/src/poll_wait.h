#pragma once
// poll(2) with a time limit that survives signals: an interrupted poll
// resumes with the time that is left.
#include <poll.h>

namespace plat::detail {

// Same results as poll(2); timeout_ms < 0 waits forever.
int PollWithin(pollfd* fds, nfds_t count, int timeout_ms);

// Milliseconds left until a deadline taken from DeadlineAfter; never negative.
long long DeadlineAfter(int timeout_ms);
int RemainingMs(long long deadline);

}  // namespace plat::detail
