// The permission wait of a fresh device node and the low-latency request.
#include "platform/device_open.h"

#include <linux/serial.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "poll_wait.h"

namespace plat {

namespace {

// Closes the inotify descriptor on every way out.
class AttributeWatch {
 public:
  explicit AttributeWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_ATTRIB) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~AttributeWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  AttributeWatch(const AttributeWatch&) = delete;
  AttributeWatch& operator=(const AttributeWatch&) = delete;

  // Waits up to `ms` for a change of the node's attributes (its group or
  // mode), and takes the events. Without a watch it simply waits a little.
  void Wait(int ms) {
    if (fd_ < 0) {
      constexpr int kWithoutWatchMs = 50;
      pollfd none{-1, 0, 0};
      detail::PollWithin(&none, 1, ms < kWithoutWatchMs ? ms : kWithoutWatchMs);
      return;
    }
    pollfd p{fd_, POLLIN, 0};
    if (detail::PollWithin(&p, 1, ms) <= 0) return;
    alignas(inotify_event) char buf[4096];
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
  }

 private:
  int fd_;
};

}  // namespace

int OpenDeviceNode(const std::string& device, const NodeOpener& open_once, int limit_ms) {
  int fd = open_once(device);
  if (fd >= 0 || errno != EACCES) return fd;
  const long long deadline = detail::DeadlineAfter(limit_ms);
  // Watch first, then try again: a change between the two is not missed.
  AttributeWatch watch(device);
  for (;;) {
    fd = open_once(device);
    if (fd >= 0 || errno != EACCES) return fd;
    const int left = detail::RemainingMs(deadline);
    if (left <= 0) break;
    watch.Wait(left);
  }
  errno = EACCES;
  return -1;
}

LowLatency RequestLowLatency(int fd) {
  serial_struct settings{};
  if (::ioctl(fd, TIOCGSERIAL, &settings) != 0)
    return errno == ENOTTY || errno == EINVAL ? LowLatency::Unsupported : LowLatency::Failed;
  if ((settings.flags & ASYNC_LOW_LATENCY) != 0) return LowLatency::Set;
  settings.flags |= ASYNC_LOW_LATENCY;
  if (::ioctl(fd, TIOCSSERIAL, &settings) != 0)
    return errno == ENOTTY || errno == EINVAL ? LowLatency::Unsupported : LowLatency::Failed;
  return LowLatency::Set;
}

}  // namespace plat
