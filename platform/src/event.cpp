#include "platform/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "poll_wait.h"

namespace plat {

namespace {
// Takes the whole counter; true when the event was set. Only one of several
// racing readers wins, which is what makes auto-reset wake a single waiter.
bool Consume(int fd) {
  uint64_t value = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &value, sizeof value);
    if (n == static_cast<ssize_t>(sizeof value)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}
}  // namespace

Event::Event(bool manual_reset, bool initially_set)
    : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), manual_(manual_reset) {
  if (fd_ < 0) {
    // Without descriptors nothing else in the process can work either.
    std::perror("eventfd");
    std::abort();
  }
  if (initially_set) Set();
}

Event::~Event() { ::close(fd_); }

void Event::Set() {
  const uint64_t one = 1;
  // The counter saturating (EAGAIN) still leaves the event set.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Event::Reset() { Consume(fd_); }

bool Event::IsSet() const {
  pollfd p{fd_, POLLIN, 0};
  return detail::PollWithin(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool Event::Wait(int timeout_ms) {
  const long long deadline = detail::DeadlineAfter(timeout_ms);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int left = timeout_ms < 0 ? -1 : detail::RemainingMs(deadline);
    const int n = detail::PollWithin(&p, 1, left);
    if (n < 0) return false;
    if (n == 0) return false;
    if (manual_) return true;
    if (Consume(fd_)) return true;
    // Another waiter took it first; wait on with the time that is left.
    if (timeout_ms >= 0 && detail::RemainingMs(deadline) == 0) return false;
  }
}

}  // namespace plat
