#pragma once
// A link on the slave side of a pseudo-terminal; the test plays the other
// station on the master side.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <numeric>
#include <vector>

#include "platform/serial.h"
#include "serlink/link/link_procedure.h"
#include "serlink/tests/support/pty_pair.h"

namespace serlink {

inline LinkSettings TestSettings(uint8_t priority = 1) {
  LinkSettings s;
  s.baud = 38400;
  s.priority = priority;
  return s;
}

class LinkOnPty : public ::testing::Test {
 protected:
  void Open(const LinkSettings& s) {
    auto port = plat::CreateSerialPort();
    ASSERT_TRUE(port->Open(pty.slave_path()).ok());
    ASSERT_EQ(link.Initialize(s, std::move(port)), link_result::kOk);
  }
  std::future<int> SendAsync(Ecb& ecb) {
    return std::async(std::launch::async, [this, &ecb] { return link.Send(&ecb); });
  }
  // Waits (generously) until the ECB's flags equal `flags`.
  bool FlagsBecome(const Ecb& ecb, uint16_t flags, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const uint64_t seen = link.EventCount();
      if (link.Flags(&ecb) == flags) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      link.WaitForEvent(seen, 50);
    }
  }

  testing::PtyPair pty;
  LinkProcedure link;
};

inline std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);  // includes DLEs, which are doubled on the line
  return v;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t count) {
  return {v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + count)};
}

}  // namespace serlink
