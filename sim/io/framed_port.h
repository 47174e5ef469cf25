#pragma once
// The board's characters as a USB serial adapter delivers them: held back and
// handed on together at the next tick of its latency timer (every frame_ms),
// or at once when a full USB packet (62 characters) waits. Characters from the
// host pass unchanged. A benchmark mode: it shows what the adapter's timer
// costs a job.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/io/forwarding_port.h"

namespace ksim {

class FramedPort : public ForwardingPort {
 public:
  FramedPort(plat::SerialPort& inner, uint32_t frame_ms);
  ~FramedPort() override;

  // Queues the characters for the next frame; never blocks.
  int Write(const uint8_t* data, size_t size) override;
  int BytesPendingOut() override;
  // Waits until the held characters went out.
  bool Drain() override;

  static constexpr size_t kPacketChars = 62;

 private:
  using Clock = std::chrono::steady_clock;
  void Deliver();

  const Clock::duration frame_;
  const Clock::time_point start_ = Clock::now();
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint8_t> held_;  // guarded by mu_
  bool stop_ = false;          // guarded by mu_
  std::thread thread_;
};

}  // namespace ksim
