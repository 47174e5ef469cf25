#pragma once
// The host's end of the line for byte-level tests: raw bytes with time
// limits, and a plain 3964R exchange (the host sends first and waits for
// each answer, like a high-priority station).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ksim_test {

class ScriptedHost {
 public:
  explicit ScriptedHost(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0) {
      termios t{};
      ::tcgetattr(fd_, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~ScriptedHost() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  void Write(const std::vector<uint8_t>& b) {
    size_t done = 0;
    while (done < b.size()) {
      const ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // Up to n bytes, waiting at most timeout_ms in all.
  std::vector<uint8_t> Read(size_t n, int timeout_ms = 3000) {
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      uint8_t c;
      if (::read(fd_, &c, 1) != 1) break;
      out.push_back(c);
    }
    return out;
  }

  // Frame with DLE doubling, DLE ETX and the block check character.
  static std::vector<uint8_t> Block(const std::vector<uint8_t>& msg) {
    std::vector<uint8_t> b;
    uint8_t bcc = 0;
    for (uint8_t c : msg) {
      b.push_back(c);
      if (c == 0x10) b.push_back(c);
    }
    b.push_back(0x10);
    b.push_back(0x03);
    for (size_t i = 0; i < b.size(); ++i) bcc ^= b[i];
    b.push_back(bcc);
    return b;
  }

  // Sends a telegram; returns the board's answer to the block (DLE or NAK), or
  // -1 when the board did not grant the line.
  int SendTelegram(const std::vector<uint8_t>& msg, int timeout_ms = 3000) {
    Write({0x02});
    const auto grant = Read(1, timeout_ms);
    if (grant != std::vector<uint8_t>{0x10}) return -1;
    Write(Block(msg));
    const auto ack = Read(1);
    return ack.empty() ? -1 : ack[0];
  }

  // Takes one telegram from the board and acknowledges it.
  bool ReceiveTelegram(std::vector<uint8_t>* msg, int timeout_ms = 3000) {
    msg->clear();
    if (Read(1, timeout_ms) != std::vector<uint8_t>{0x02}) return false;
    Write({0x10});
    uint8_t bcc = 0;
    for (;;) {
      const auto c = Read(1);
      if (c.empty()) return false;
      bcc ^= c[0];
      if (c[0] != 0x10) {
        msg->push_back(c[0]);
        continue;
      }
      const auto d = Read(1);
      if (d.empty()) return false;
      bcc ^= d[0];
      if (d[0] == 0x10) {
        msg->push_back(0x10);
        continue;
      }
      if (d[0] != 0x03) return false;
      const auto check = Read(1);
      if (check.size() != 1 || check[0] != bcc) return false;
      Write({0x10});
      return true;
    }
  }

  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& request) {
    std::vector<uint8_t> reply;
    if (SendTelegram(request) != 0x10 || !ReceiveTelegram(&reply)) return {};
    return reply;
  }

 private:
  int fd_ = -1;
};

}  // namespace ksim_test
