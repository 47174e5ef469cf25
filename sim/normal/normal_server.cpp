/*
 * Moves bytes between a NormalDevice and a host: what is read from the line goes to Feed, and a
 * non-empty reply is written back in full before the next read. Start opens a pseudo-terminal and
 * launches the thread running that loop; Stop sets the event the loop polls, joins the thread and
 * then closes the descriptors. ServeOnPort does the same exchange on the caller's thread over a
 * port it is given.
 */
#include "sim/normal/normal_server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/event.h"
#include "platform/serial.h"

namespace sim_normal {

namespace {
// A short write resumes at `done` and a signal retries; false can mean that part of the bytes
// already went out.
bool WriteAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

NormalDeviceServer::NormalDeviceServer(NormalDevice& device) : device_(device), stop_(new plat::Event(true, false)) {}

NormalDeviceServer::~NormalDeviceServer() { Stop(); }

bool NormalDeviceServer::Start(std::string* error) {
  auto fail = [&](const char* what) {
    // The message is built before Stop, whose close calls may overwrite errno.
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    Stop();
    return false;
  };
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return fail("grantpt/unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
  slave_path_ = name;
  slave_keep_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_keep_ < 0) return fail("open slave");
  termios tio{};
  // Raw mode keeps the terminal from echoing, translating or line-buffering the binary frames.
  if (::tcgetattr(slave_keep_, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_keep_, TCSANOW, &tio);
  }
  stop_->Reset();
  thread_ = std::thread([this] { Run(); });
  return true;
}

void NormalDeviceServer::Stop() {
  stop_->Set();
  // The join comes before the closes so Run never polls a closed descriptor; the checks let Stop
  // follow a failed Start or another Stop.
  if (thread_.joinable()) thread_.join();
  if (slave_keep_ >= 0) ::close(slave_keep_);
  if (master_ >= 0) ::close(master_);
  slave_keep_ = master_ = -1;
}

void NormalDeviceServer::Run() {
  uint8_t buf[4096];
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_->PollFd(), POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // Stop is tested before the line, so it wins even when input is waiting.
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // No host on the line right now; wait for the next one or the stop.
      if (stop_->Wait(20)) return;
      continue;
    }
    Bytes reply = device_.Feed(buf, static_cast<size_t>(n));
    if (!reply.empty() && !WriteAll(master_, reply)) return;
  }
}

void ServeOnPort(NormalDevice& device, plat::SerialPort& port, const plat::Event& stop) {
  uint8_t buf[4096];
  for (;;) {
    plat::WaitResult w = port.WaitReadable(-1, &stop);
    if (w == plat::WaitResult::Stopped || w == plat::WaitResult::Error) return;
    if (w != plat::WaitResult::Readable) continue;
    int n = port.Read(buf, sizeof buf, 0);
    if (n < 0) return;
    Bytes reply = device.Feed(buf, static_cast<size_t>(n));
    if (!reply.empty() && port.Write(reply.data(), reply.size()) != static_cast<int>(reply.size())) return;
  }
}

}  // namespace sim_normal
