/*
 * Serves the board's side of a pseudo-terminal as a serial port. Create opens both ends, makes the
 * terminal end raw and the master end non-blocking, and hands over a port only when both are open.
 * The other methods work on the master descriptor alone. Because it never blocks, waiting is done
 * with poll: Read goes through WaitReadable, ReadExact repeats Read, and Write polls when the
 * terminal takes no more.
 */
#include "sim/io/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/event.h"

namespace ksim {

// On failure the early returns destroy the half-built port, whose destructor closes whatever was
// already opened; the caller gets null and the reason in *error.
std::unique_ptr<PtyPort> PtyPort::Create(std::string* error) {
  std::unique_ptr<PtyPort> p(new PtyPort());
  p->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p->master_ < 0 || ::grantpt(p->master_) != 0 || ::unlockpt(p->master_) != 0) {
    *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  char name[128];
  if (::ptsname_r(p->master_, name, sizeof name) != 0) {
    *error = std::string("ptsname: ") + std::strerror(errno);
    return nullptr;
  }
  p->path_ = name;
  p->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p->slave_ < 0) {
    *error = "cannot open " + p->path_ + ": " + std::strerror(errno);
    return nullptr;
  }
  termios tio{};
  if (::tcgetattr(p->slave_, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(p->slave_, TCSANOW, &tio);
  }
  ::fcntl(p->master_, F_SETFL, ::fcntl(p->master_, F_GETFL) | O_NONBLOCK);
  return p;
}

PtyPort::~PtyPort() { Close(); }

// The name is ignored: Create has already opened the pair, so this only reports its state and
// path. After Close it fails, as nothing is reopened.
plat::OpenResult PtyPort::Open(const std::string&) {
  plat::OpenResult r;
  r.status = IsOpen() ? plat::OpenStatus::Ok : plat::OpenStatus::Failed;
  r.device = path_;
  return r;
}

// Resetting both to -1 makes a second call harmless, such as the destructor's after an explicit
// Close, and makes IsOpen false.
void PtyPort::Close() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
}

bool PtyPort::Configure(uint32_t, plat::Parity, int, int) { return IsOpen(); }

int PtyPort::Write(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(master_, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // the terminal side is full: wait until it drains
      pollfd p{master_, POLLOUT, 0};
      // Gives up after a second without room and returns the count written so far, which may be 0
      // or less than size.
      if (::poll(&p, 1, 1000) <= 0) return static_cast<int>(done);
      continue;
    }
    return done > 0 ? static_cast<int>(done) : -1;
  }
  return static_cast<int>(done);
}

plat::WaitResult PtyPort::WaitReadable(int timeout_ms, const plat::Event* stop) {
  if (stop != nullptr && stop->IsSet()) return plat::WaitResult::Stopped;
  pollfd fds[2] = {{master_, POLLIN, 0}, {stop != nullptr ? stop->PollFd() : -1, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, stop != nullptr ? 2 : 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return plat::WaitResult::Error;
    if (n == 0) return plat::WaitResult::Timeout;
    // Stop is tested first, so it wins when input is ready as well.
    if (stop != nullptr && (fds[1].revents & POLLIN)) return plat::WaitResult::Stopped;
    if (fds[0].revents & POLLIN) return plat::WaitResult::Readable;
    return plat::WaitResult::Error;
  }
}

int PtyPort::Read(uint8_t* data, size_t size, int timeout_ms) {
  if (timeout_ms > 0) {
    const plat::WaitResult w = WaitReadable(timeout_ms, nullptr);
    if (w == plat::WaitResult::Timeout) return 0;
    if (w != plat::WaitResult::Readable) return -1;
  }
  const ssize_t n = ::read(master_, data, size);
  // Nothing to read is 0, not an error, so a call with timeout 0 is a plain look at the input.
  if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
  return static_cast<int>(n);
}

int PtyPort::ReadExact(uint8_t* data, size_t size, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t got = 0;
  while (got < size) {
    // Each round gets only the time left to the common deadline, so characters trickling in cannot
    // stretch the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int n = Read(data + got, size - got, static_cast<int>(left.count()));
    if (n < 0) return got > 0 ? static_cast<int>(got) : -1;
    got += static_cast<size_t>(n);
  }
  return static_cast<int>(got);
}

int PtyPort::BytesWaitingIn() {
  int n = 0;
  return ::ioctl(master_, FIONREAD, &n) == 0 ? n : 0;
}

int PtyPort::BytesPendingOut() {
  int n = 0;
  return ::ioctl(master_, TIOCOUTQ, &n) == 0 ? n : 0;
}

bool PtyPort::Purge(bool input, bool output) {
  if (input && output) return ::tcflush(master_, TCIOFLUSH) == 0;
  if (input) return ::tcflush(master_, TCIFLUSH) == 0;
  if (output) return ::tcflush(master_, TCOFLUSH) == 0;
  return true;
}

}  // namespace ksim
