/*
 * Plays the far end of a serial line on the master side of a pseudo-terminal. PtyPair owns the
 * master descriptor, and its scripted reads and writes go through short-lived MasterFdPort objects
 * that borrow it. The peer helpers build on these calls and on Framed to run one half of a
 * telegram exchange, blocking the calling thread, so the station on the slave side has to run at
 * the same time.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "platform/event.h"
#include "serlink/link/ecb.h"

namespace serlink::testing {

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative time-out as "wait forever".
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The master fd seen as a port: one writer, one reader, no line settings.
class MasterFdPort final : public plat::SerialPort {
 public:
  explicit MasterFdPort(int fd) : fd_(fd) {}
  plat::OpenResult Open(const std::string&) override {
    plat::OpenResult r;
    r.status = plat::OpenStatus::Ok;
    open_ = true;
    return r;
  }
  // Only the flag changes; the descriptor belongs to PtyPair and stays open for its other users.
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  bool Configure(uint32_t, plat::Parity, int, int) override { return open_; }
  bool SetRts(bool) override { return true; }
  bool SetDtr(bool) override { return true; }
  // The descriptor is non-blocking, so a write may take only part. If 4 of 10 bytes go out, the
  // next call starts at data + 4 with 6 left. A full line waits in poll, an interrupted call is
  // repeated, and other failures give -1 even after some bytes went out.
  int Write(const uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 1000);
      } else if (!(n < 0 && errno == EINTR)) {
        return -1;
      }
    }
    return static_cast<int>(done);
  }
  // Returns 0 when nothing came in time and -1 when the line has ended or failed; ReadExact stops
  // on either.
  int Read(uint8_t* data, size_t size, int timeout_ms) override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return 0;
    const ssize_t n = ::read(fd_, data, size);
    if (n < 0 && errno == EAGAIN) return 0;
    return n > 0 ? static_cast<int>(n) : -1;
  }
  int ReadExact(uint8_t* data, size_t size, int timeout_ms) override {
    // One deadline covers the whole request: with 5000 ms and a first byte after 3000, the rest
    // has 2000 left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t got = 0;
    while (got < size) {
      const int n = Read(data + got, size - got, MsLeft(deadline));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    return static_cast<int>(got);
  }
  plat::WaitResult WaitReadable(int timeout_ms, const plat::Event* stop) override {
    // poll skips a negative descriptor and leaves its revents zero, so a null stop needs no
    // separate path.
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop != nullptr ? stop->PollFd() : -1, POLLIN, 0}};
    const int n = ::poll(p, 2, timeout_ms);
    if (n < 0) return errno == EINTR ? plat::WaitResult::Timeout : plat::WaitResult::Error;
    // A stop wins over waiting data. Readable is tested before hang-up so that bytes still queued
    // are read before the end is reported.
    if (p[1].revents & POLLIN) return plat::WaitResult::Stopped;
    if (p[0].revents & POLLIN) return plat::WaitResult::Readable;
    if (p[0].revents & (POLLHUP | POLLERR)) return plat::WaitResult::Error;
    return plat::WaitResult::Timeout;
  }
  int BytesWaitingIn() override { return 0; }
  int BytesPendingOut() override { return 0; }
  bool Purge(bool, bool) override { return true; }
  bool Drain() override { return true; }

 private:
  int fd_;
  bool open_ = true;
};
}  // namespace

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
  slave_path_ = name;
  // The master side carries bytes as they are.
  termios tio{};
  // Without raw mode the line discipline would act on control characters, such as ETX (0x03) as an
  // interrupt, instead of passing them on.
  if (::tcgetattr(master_, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(master_, TCSANOW, &tio);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() { HangUp(); }

void PtyPair::HangUp() {
  if (master_ >= 0) ::close(master_);
  // The -1 makes a second call, or the destructor after it, do nothing.
  master_ = -1;
}

void PtyPair::Write(const std::vector<uint8_t>& bytes) {
  MasterFdPort port(master_);
  port.Write(bytes.data(), bytes.size());
}

std::vector<uint8_t> PtyPair::Read(size_t count, int timeout_ms) {
  std::vector<uint8_t> out(count);
  MasterFdPort port(master_);
  // Cut to what arrived, so a time-out shows as a shorter vector.
  out.resize(static_cast<size_t>(port.ReadExact(out.data(), count, timeout_ms)));
  return out;
}

bool PtyPair::Quiet(int ms) {
  pollfd p{master_, POLLIN, 0};
  // Only a time-out gives 0; data, a hang-up or an error all count as not quiet. Nothing is read,
  // so waiting bytes stay for the next Read.
  return ::poll(&p, 1, ms) == 0;
}

std::unique_ptr<plat::SerialPort> PtyPair::MasterPort() { return std::make_unique<MasterFdPort>(master_); }

// A lone data byte 0x10 becomes 10 10 10 03 13: the doubled pair cancels in the BCC, leaving 0x10
// ^ 0x03. The BCC itself is not doubled.
std::vector<uint8_t> Framed(const std::vector<uint8_t>& data, bool last) {
  std::vector<uint8_t> out;
  uint8_t bcc = 0;
  for (uint8_t c : data) {
    out.push_back(c);
    bcc ^= c;
    if (c == kDle) {
      out.push_back(c);
      bcc ^= c;
    }
  }
  const uint8_t end = last ? kEtx : kEtb;
  out.push_back(kDle);
  out.push_back(end);
  bcc ^= static_cast<uint8_t>(kDle ^ end);
  out.push_back(bcc);
  return out;
}

bool PeerTakes(PtyPair& pty, const std::vector<uint8_t>& data) {
  if (pty.Read(1) != std::vector<uint8_t>{kStx}) return false;
  pty.Write(kDle);
  const std::vector<uint8_t> framed = Framed(data);
  // The expected frame also tells how many bytes to wait for. On a mismatch the closing DLE is
  // withheld, so the sender sees no acknowledgement.
  if (pty.Read(framed.size()) != framed) return false;
  pty.Write(kDle);
  return true;
}

bool PeerGives(PtyPair& pty, const std::vector<uint8_t>& data) {
  pty.Write(kStx);
  // Any answer but DLE ends the exchange before data is sent.
  if (pty.Read(1) != std::vector<uint8_t>{kDle}) return false;
  pty.Write(Framed(data));
  return pty.Read(1) == std::vector<uint8_t>{kDle};
}

}  // namespace serlink::testing
