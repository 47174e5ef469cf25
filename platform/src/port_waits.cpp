#include "platform/port_waits.h"

#include <sys/ioctl.h>

#include "poll_wait.h"

namespace plat {

using detail::DeadlineAfter;
using detail::PollWithin;
using detail::RemainingMs;

WaitResult WaitFdReadable(int fd, int timeout_ms, const Event* stop) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stop ? stop->PollFd() : -1, POLLIN, 0}};
  const int ready = PollWithin(p, stop ? 2 : 1, timeout_ms);
  if (ready < 0) return WaitResult::Error;
  if (ready == 0) return WaitResult::Timeout;
  if (stop && (p[1].revents & POLLIN)) return WaitResult::Stopped;
  const bool hung_up = (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  if (!hung_up) return (p[0].revents & POLLIN) ? WaitResult::Readable : WaitResult::Timeout;
  // A hung-up line may still hold the last bytes; once they are read, every
  // later wait would return at once, so report the hang-up instead.
  int waiting = 0;
  if ((p[0].revents & POLLIN) && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) return WaitResult::Readable;
  return WaitResult::Error;
}

int ReadUntilDeadline(SerialPort& port, uint8_t* data, size_t size, int timeout_ms) {
  const long long deadline = DeadlineAfter(timeout_ms);
  size_t got = 0;
  while (got < size) {
    const int n = port.Read(data + got, size - got, timeout_ms < 0 ? -1 : RemainingMs(deadline));
    if (n < 0) return got > 0 ? static_cast<int>(got) : -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int>(got);
}

}  // namespace plat
