// The termios port. The descriptor stays non-blocking; every wait is a poll(2)
// with a time limit, so no call spins and a hang-up ends a wait at once.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/device_open.h"
#include "platform/event.h"
#include "platform/port_waits.h"
#include "platform/serial.h"
#include "platform/serial_errors.h"
#include "poll_wait.h"

namespace plat {

SerialPort::~SerialPort() = default;

namespace {

struct BaudCode {
  uint32_t baud;
  speed_t code;
};

constexpr BaudCode kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

bool BaudToCode(uint32_t baud, speed_t* code) {
  for (const BaudCode& b : kBauds)
    if (b.baud == baud) {
      *code = b.code;
      return true;
    }
  return false;
}

// A line the device has no modem lines for (a pseudo-terminal) answers these.
bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL; }

class TermiosPort final : public SerialPort {
 public:
  ~TermiosPort() override { Close(); }

  OpenResult Open(const std::string& name) override {
    Close();
    const std::string device = ResolveComPort(name);
    if (device.empty()) return UnknownPortFailure(name);
    const int fd = OpenDeviceNode(device, [](const std::string& node) {
      return ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    });
    if (fd < 0) return OpenFailure(errno, name, device);
    // TIOCEXCL keeps other users out but not root; the lock covers every
    // cooperating opener, this process included.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      return OpenFailure(err, name, device);
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
      const int err = errno;
      ::close(fd);
      return OpenFailure(err, name, device);
    }
    ::ioctl(fd, TIOCEXCL);
    // Where the driver has no such setting (a pseudo-terminal) nothing changes.
    RequestLowLatency(fd);
    fd_ = fd;
    baud_ = 0;
    if (!Configure(9600, Parity::None, 8, 1)) {
      const int err = errno;
      Close();
      return OpenFailure(err ? err : EIO, name, device);
    }
    // Both lines start released: the boards use them as reset and boot
    // lines, which only explicit set and clear may drive.
    SetRts(false);
    SetDtr(false);
    OpenResult ok;
    ok.status = OpenStatus::Ok;
    ok.device = device;
    return ok;
  }

  void Close() override {
    if (fd_ < 0) return;
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also drops the lock
    fd_ = -1;
  }

  bool IsOpen() const override { return fd_ >= 0; }

  bool Configure(uint32_t baud, Parity parity, int data_bits, int stop_bits) override {
    if (fd_ < 0) return false;
    speed_t code{};
    if (!BaudToCode(baud, &code) || data_bits < 5 || data_bits > 8 || (stop_bits != 1 && stop_bits != 2)) {
      errno = EINVAL;
      return false;
    }
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | HUPCL;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[data_bits - 5];
    if (stop_bits == 2) tio.c_cflag |= CSTOPB;
    switch (parity) {
      case Parity::None: break;
      case Parity::Odd: tio.c_cflag |= PARENB | PARODD; break;
      case Parity::Even: tio.c_cflag |= PARENB; break;
      case Parity::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case Parity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetspeed(&tio, code) != 0) return false;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
    baud_ = baud;
    return true;
  }

  bool SetRts(bool on) override { return SetLine(TIOCM_RTS, on); }
  bool SetDtr(bool on) override { return SetLine(TIOCM_DTR, on); }

  int Write(const uint8_t* data, size_t size) override {
    if (fd_ < 0) return -1;
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) break;
      // The driver's buffer is full: wait for room, but give up on a line
      // that takes nothing for long (stopped flow, a peer that never reads).
      pollfd p{fd_, POLLOUT, 0};
      const int ready = detail::PollWithin(&p, 1, StallLimitMs());
      if (ready <= 0 || (p.revents & POLLOUT) == 0) break;
    }
    if (done == 0 && size > 0) return -1;
    return static_cast<int>(done);
  }

  int Read(uint8_t* data, size_t size, int timeout_ms) override {
    if (fd_ < 0) return -1;
    const long long deadline = detail::DeadlineAfter(timeout_ms);
    for (;;) {
      const ssize_t n = ::read(fd_, data, size);
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return size == 0 ? 0 : -1;  // end of file: the other side hung up
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return -1;
      pollfd p{fd_, POLLIN, 0};
      const int ready = detail::PollWithin(&p, 1, timeout_ms < 0 ? -1 : detail::RemainingMs(deadline));
      if (ready < 0) return -1;
      if (ready == 0) return 0;
      if ((p.revents & POLLIN) == 0) return -1;  // hang-up or error without data
    }
  }

  int ReadExact(uint8_t* data, size_t size, int timeout_ms) override {
    return ReadUntilDeadline(*this, data, size, timeout_ms);
  }

  WaitResult WaitReadable(int timeout_ms, const Event* stop) override {
    if (fd_ < 0) return WaitResult::Error;
    return WaitFdReadable(fd_, timeout_ms, stop);
  }

  int BytesWaitingIn() override { return QueueCount(FIONREAD); }
  int BytesPendingOut() override { return QueueCount(TIOCOUTQ); }

  bool Purge(bool input, bool output) override {
    if (fd_ < 0) return false;
    if (!input && !output) return true;
    const int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    return ::tcflush(fd_, which) == 0;
  }

  bool Drain() override {
    if (fd_ < 0) return false;
    for (;;) {
      if (::tcdrain(fd_) == 0) return true;
      if (errno != EINTR) return false;
    }
  }

 private:
  bool SetLine(int line, bool on) {
    if (fd_ < 0) return false;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
    return NoModemLines(errno);
  }

  int QueueCount(unsigned long request) {
    if (fd_ < 0) return -1;
    int count = 0;
    if (::ioctl(fd_, request, &count) != 0) return -1;
    return count;
  }

  // Time the driver may take no byte before a write gives up: a few seconds,
  // plus the time one wake-up's worth of buffer needs at a slow rate.
  int StallLimitMs() const {
    const uint32_t baud = std::max<uint32_t>(baud_, 50);
    return 5000 + static_cast<int>(256u * 10u * 1000u / baud);
  }

  int fd_ = -1;
  uint32_t baud_ = 0;
};

}  // namespace

std::unique_ptr<SerialPort> CreateSerialPort() { return std::make_unique<TermiosPort>(); }

}  // namespace plat
